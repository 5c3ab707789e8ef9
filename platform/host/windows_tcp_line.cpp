#include "platform/host/windows_tcp_line.h"

#include "platform/host/line_events.h"
#include "platform/host/output_queue.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

// The listener, the client and the event Winsock signals for each.
struct WinsockSockets {
    WinsockSockets()
        : listen_event(WSACreateEvent())
        , client_event(WSACreateEvent())
    {
    }
    ~WinsockSockets()
    {
        close_client();
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        WSACloseEvent(listen_event);
        WSACloseEvent(client_event);
    }
    WinsockSockets(const WinsockSockets&) = delete;
    WinsockSockets& operator=(const WinsockSockets&) = delete;

    void close_client()
    {
        if (client == INVALID_SOCKET)
            return;
        closesocket(client);
        client = INVALID_SOCKET;
        WSAResetEvent(client_event);
    }
    // What Winsock has recorded for `socket` since the last ask (which
    // resets its event); 0 for no socket.
    static long network_events(SOCKET socket, WSAEVENT event)
    {
        WSANETWORKEVENTS events{};
        if (socket == INVALID_SOCKET || WSAEnumNetworkEvents(socket, event, &events) != 0)
            return 0;
        return events.lNetworkEvents;
    }

    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    WSAEVENT listen_event;
    WSAEVENT client_event;
};

namespace {
constexpr size_t queue_capacity = 4096;

std::string winsock_error_text(int error)
{
    switch (error) {
    case WSAEADDRINUSE:
        return "the port is in use";
    case WSAEADDRNOTAVAIL:
        return "no such address on this host";
    case WSAEACCES:
        return "permission denied";
    default:
        return "Winsock error " + std::to_string(error);
    }
}

// Winsock is started once, for the whole run.
bool winsock_started(std::string& reason)
{
    static int error = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (error != 0)
        reason = "Winsock did not start (" + winsock_error_text(error) + ")";
    return error == 0;
}

// "127.0.0.1:5000", "[::1]:5000".
std::string address_text(const sockaddr* address, int length)
{
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (address->sa_family == AF_INET6)
        return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

// A listening socket on `candidate`, or INVALID_SOCKET with the reason.
SOCKET listen_on(const addrinfo& candidate, const std::string& port, std::string& reason)
{
    SOCKET socket = ::socket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol);
    if (socket == INVALID_SOCKET) {
        reason = "socket: " + winsock_error_text(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // No other program may bind the same port while kob listens on it
    // (Windows would let one with SO_REUSEADDR take its connections).
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    std::string where = address_text(candidate.ai_addr, static_cast<int>(candidate.ai_addrlen));
    if (bind(socket, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) != 0) {
        int error = WSAGetLastError();
        reason = error == WSAEADDRINUSE || error == WSAEACCES
                     ? "TCP port " + port + " is in use: another program listens on " + where
                     : "bind " + where + ": " + winsock_error_text(error);
        closesocket(socket);
        return INVALID_SOCKET;
    }
    if (listen(socket, SOMAXCONN) != 0) {
        reason = "listen: " + winsock_error_text(WSAGetLastError());
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

// Sends each small write at once, and frees a connection whose peer
// vanished without a close (keepalive, at the system's timing).
void set_client_options(SOCKET socket)
{
    BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
}
} // namespace

WinsockListenLine::WinsockListenLine()
    : sockets_(std::make_unique<WinsockSockets>())
{
}

WinsockListenLine::~WinsockListenLine() { flush(); }

std::unique_ptr<WinsockListenLine> WinsockListenLine::open(const std::string& host, const std::string& port,
                                                           std::string& reason)
{
    if (!winsock_started(reason))
        return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        reason = "no address for " + host + " (" + winsock_error_text(error) + ")";
        return nullptr;
    }
    std::unique_ptr<WinsockListenLine> line(new WinsockListenLine);
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        SOCKET socket = listen_on(*candidate, port, reason);
        if (socket == INVALID_SOCKET)
            continue;
        sockaddr_storage bound{};
        int length = sizeof bound;
        bool named = getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
        line->address_ = named ? address_text(reinterpret_cast<sockaddr*>(&bound), length)
                               : address_text(candidate->ai_addr, static_cast<int>(candidate->ai_addrlen));
        line->sockets_->listener = socket;
        WSAEventSelect(socket, line->sockets_->listen_event, FD_ACCEPT);
        freeaddrinfo(found);
        line_event("listening on tcp:%s", line->address_.c_str());
        return line;
    }
    freeaddrinfo(found);
    return nullptr;
}

bool WinsockListenLine::reaches_beyond_loopback(const std::string& host, const std::string& port)
{
    std::string reason;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (!winsock_started(reason) || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    bool beyond = false;
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        if (candidate->ai_family == AF_INET) {
            auto* v4 = reinterpret_cast<const sockaddr_in*>(candidate->ai_addr);
            beyond |= (ntohl(v4->sin_addr.s_addr) >> 24) != 127;
        } else if (candidate->ai_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(candidate->ai_addr)->sin6_addr;
            bool mapped_loopback = IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
            beyond |= !IN6_IS_ADDR_LOOPBACK(&v6) && !mapped_loopback;
        }
    }
    freeaddrinfo(found);
    return beyond;
}

bool WinsockListenLine::client_connected() const { return sockets_->client != INVALID_SOCKET && !departed_; }

void WinsockListenLine::accept_connections()
{
    // A client that has gone is followed by the next only once the server
    // has taken its end: until then the next waits in the listen queue.
    while (!(serving_ && departed_)) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        SOCKET socket = accept(sockets_->listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (socket == INVALID_SOCKET)
            return; // none waiting (and Winsock signals the next again)
        std::string text = address_text(reinterpret_cast<sockaddr*>(&peer), length);
        if (serving_) {
            // One client at a time: closed before a byte of it is read.
            closesocket(socket);
            line_event("client %s refused: client %s is served", text.c_str(), client_address_.c_str());
            continue;
        }
        // Its own event for its bytes, its room and its close; the socket
        // is non-blocking from here on.
        WSAEventSelect(socket, sockets_->client_event, FD_READ | FD_WRITE | FD_CLOSE);
        set_client_options(socket);
        sockets_->client = socket;
        client_address_ = text;
        serving_ = true;
        departed_ = false;
        queued_.clear();
        screen_ = HttpRequestScreen{};
        line_event("client %s connected", client_address_.c_str());
    }
}

void WinsockListenLine::peer_gone()
{
    if (departed_)
        return;
    departed_ = true;
    queued_.clear();
    line_event("client %s gone", client_address_.c_str());
}

void WinsockListenLine::drop_client()
{
    sockets_->close_client();
    serving_ = false;
    departed_ = false;
    queued_.clear();
}

// What the socket has, at most `capacity`; once the peer has departed, on
// until its last byte, after which the socket is closed.
size_t WinsockListenLine::receive(uint8_t* buffer, size_t capacity)
{
    size_t count = 0;
    while (sockets_->client != INVALID_SOCKET && count < capacity) {
        int got = recv(sockets_->client, reinterpret_cast<char*>(buffer + count), static_cast<int>(capacity - count), 0);
        if (got > 0) {
            count += static_cast<size_t>(got);
            if (!departed_)
                break; // one receive takes what is there; more signals the event
            continue;
        }
        bool nothing_now = got < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
        if (nothing_now && !departed_)
            break;
        // Its close read (0), a reset, or a departed peer with nothing
        // more: every byte it sent is in.
        peer_gone();
        sockets_->close_client();
    }
    return count;
}

// Feeds what the connection sent to the screen until it has decided.
void WinsockListenLine::screen_what_arrived()
{
    auto read = [this](uint8_t* buffer, size_t capacity) { return receive(buffer, capacity); };
    auto ended = [this] { return sockets_->client == INVALID_SOCKET; };
    if (screen_.take_from(read, ended) != HttpRequestScreen::Verdict::http)
        return;
    drop_client();
    line_event("client %s closed: it began as an HTTP request (a web page can send one), nothing of it executed",
               client_address_.c_str());
}

size_t WinsockListenLine::read(uint8_t* buffer, size_t capacity)
{
    if (!serving_)
        return 0;
    screen_what_arrived();
    if (!serving_ || screen_.verdict() != HttpRequestScreen::Verdict::client)
        return 0;
    size_t count = screen_.take_released(buffer, capacity);
    if (count < capacity)
        count += receive(buffer + count, capacity - count);
    return count;
}

size_t WinsockListenLine::write(const uint8_t* data, size_t count)
{
    size_t taken =
        queue_flushing(queued_, queue_capacity, data, count, [this] { flush(); }, [this] { return client_connected(); });
    return client_connected() ? taken : count; // nobody connected: dropped
}

void WinsockListenLine::flush()
{
    while (client_connected() && !queued_.empty()) {
        int sent = send(sockets_->client, reinterpret_cast<const char*>(queued_.data()), static_cast<int>(queued_.size()), 0);
        if (sent > 0) {
            queued_.erase(queued_.begin(), queued_.begin() + sent);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            peer_gone(); // a reset: what it sent before is still read
        return;          // full: Winsock signals room to write
    }
}

bool WinsockListenLine::output_pending() const { return client_connected() && !queued_.empty(); }

void WinsockListenLine::add_poll_descriptors(std::vector<WaitItem>& items)
{
    if (!serving_)
        accept_connections(); // one that came while the last client's end was taken
    if (sockets_->client != INVALID_SOCKET) {
        short events = static_cast<short>(wait_input | (output_pending() ? wait_output : 0));
        items.push_back({sockets_->client_event, events, 0});
    }
    // A client connecting, or a second one to be refused; between a
    // client's departure and the server taking its end, the next waits.
    if (!(serving_ && departed_))
        items.push_back({sockets_->listen_event, wait_input, 0});
}

void WinsockListenLine::after_poll(const WaitItem*, size_t)
{
    long client_events = WinsockSockets::network_events(sockets_->client, sockets_->client_event);
    if (client_events & FD_CLOSE)
        peer_gone(); // its last bytes are still read
    if (client_events & FD_WRITE)
        flush();
    if (WinsockSockets::network_events(sockets_->listener, sockets_->listen_event) & FD_ACCEPT)
        accept_connections();
}

bool WinsockListenLine::holds_input() const
{
    if (!serving_)
        return false;
    if (screen_.verdict() == HttpRequestScreen::Verdict::client && screen_.has_released())
        return true;
    if (sockets_->client == INVALID_SOCKET)
        return false;
    if (departed_)
        return true; // its last bytes, or its end, are there to read now
    // Winsock signals bytes again only after a recv: those left unread
    // while the server took no input would wait unseen.
    u_long unread = 0;
    return ioctlsocket(sockets_->client, FIONREAD, &unread) == 0 && unread > 0;
}

ClientEnd WinsockListenLine::client_end() const
{
    bool all_read = departed_ && sockets_->client == INVALID_SOCKET &&
                    screen_.verdict() == HttpRequestScreen::Verdict::client && !screen_.has_released();
    return serving_ && all_read ? ClientEnd::gone : ClientEnd::none;
}

void WinsockListenLine::take_client_end()
{
    if (client_end() == ClientEnd::none)
        return;
    drop_client();
}

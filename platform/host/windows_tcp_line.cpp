#include "platform/host/windows_tcp_line.h"

#include "platform/host/line_events.h"
#include "platform/host/windows_socket_address.h"

#include <algorithm>

// The listening socket and the event Winsock signals for it.
struct WinsockListener {
    WinsockListener()
        : event(WSACreateEvent())
    {
    }
    ~WinsockListener()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        WSACloseEvent(event);
    }
    WinsockListener(const WinsockListener&) = delete;
    WinsockListener& operator=(const WinsockListener&) = delete;

    // Whether Winsock has recorded a connection to accept since the last
    // ask (which resets the event).
    bool connection_waits()
    {
        WSANETWORKEVENTS events{};
        return WSAEnumNetworkEvents(socket, event, &events) == 0 && (events.lNetworkEvents & FD_ACCEPT) != 0;
    }

    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event;
};

namespace {
// A listening socket on `candidate`, or INVALID_SOCKET with the reason.
SOCKET listen_on(const WinsockAddress& candidate, const std::string& port, std::string& reason)
{
    SOCKET socket = ::socket(candidate.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        reason = "socket: " + winsock_error_text(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // No other program may bind the same port while kob listens on it
    // (Windows would let one with SO_REUSEADDR take its connections).
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    std::string where = address_text(candidate.address(), candidate.length);
    if (bind(socket, candidate.address(), candidate.length) != 0) {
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
} // namespace

WinsockListenLine::WinsockListenLine()
    : listener_(std::make_unique<WinsockListener>())
{
}

WinsockListenLine::~WinsockListenLine() { client_.stream().flush(); }

std::unique_ptr<WinsockListenLine> WinsockListenLine::open(const std::string& host, const std::string& port,
                                                           Failure& failure)
{
    std::vector<WinsockAddress> addresses;
    std::string reason;
    if (!resolve_winsock_address(host, port, true, addresses, reason)) {
        failure = {0, reason};
        return nullptr;
    }
    std::unique_ptr<WinsockListenLine> line(new WinsockListenLine);
    for (const WinsockAddress& candidate : addresses) {
        SOCKET socket = listen_on(candidate, port, reason);
        if (socket == INVALID_SOCKET)
            continue;
        sockaddr_storage bound{};
        int length = sizeof bound;
        bool named = getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
        line->address_ = named ? address_text(reinterpret_cast<sockaddr*>(&bound), length)
                               : address_text(candidate.address(), candidate.length);
        line->listener_->socket = socket;
        WSAEventSelect(socket, line->listener_->event, FD_ACCEPT);
        line_event("listening on tcp:%s", line->address_.c_str());
        return line;
    }
    failure = {0, reason};
    return nullptr;
}

bool WinsockListenLine::reaches_beyond_loopback(const std::string& host, const std::string& port)
{
    std::vector<WinsockAddress> addresses;
    std::string reason;
    if (!resolve_winsock_address(host, port, true, addresses, reason))
        return false;
    return std::any_of(addresses.begin(), addresses.end(), [](const WinsockAddress& each) { return !is_loopback(each); });
}

bool WinsockListenLine::client_connected() const { return client_.stream().attached(); }

void WinsockListenLine::accept_connections()
{
    for (;;) {
        client_.notice_departure();
        // A client that has gone is followed by the next only once the
        // server has taken its end: until then the next waits in the
        // listen queue.
        if (client_.serving() && client_.stream().departed())
            return;
        sockaddr_storage peer{};
        int length = sizeof peer;
        SOCKET socket = accept(listener_->socket, reinterpret_cast<sockaddr*>(&peer), &length);
        if (socket == INVALID_SOCKET)
            return; // none waiting (and Winsock signals the next again)
        std::string text = address_text(reinterpret_cast<sockaddr*>(&peer), length);
        if (client_.serving()) {
            // One client at a time: closed before a byte of it is read.
            closesocket(socket);
            line_event("client %s refused: client %s is served", text.c_str(), client_.address().c_str());
            continue;
        }
        client_.stream().attach(socket);
        client_.begin(text);
    }
}

size_t WinsockListenLine::read(uint8_t* buffer, size_t capacity) { return client_.read(buffer, capacity); }

size_t WinsockListenLine::write(const uint8_t* data, size_t count) { return client_.stream().write(data, count); }

void WinsockListenLine::flush() { client_.stream().flush(); }

bool WinsockListenLine::output_pending() const { return client_.stream().output_pending(); }

void WinsockListenLine::add_poll_descriptors(std::vector<WaitItem>& items)
{
    if (!client_.serving())
        accept_connections(); // one that came while the last client's end was taken
    client_.stream().add_wait_items(items);
    // A client connecting, or a second one to be refused; between a
    // client's departure and the server taking its end, the next waits.
    if (!(client_.serving() && client_.stream().departed()))
        items.push_back({listener_->event, wait_input, 0});
}

void WinsockListenLine::after_poll(const WaitItem*, size_t)
{
    client_.stream().after_wait();
    client_.notice_departure();
    if (listener_->connection_waits())
        accept_connections();
}

bool WinsockListenLine::holds_input() const { return client_.holds_input(); }

ClientEnd WinsockListenLine::client_end() const { return client_.client_end(); }

void WinsockListenLine::take_client_end() { client_.take_client_end(); }

#include "platform/host/tcp_line.h"

#include "platform/host/line_events.h"
#include "platform/host/os_sockets.h"
#include "platform/host/socket_address.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {
// A socket listening on `address`, or why there is none.
Failure listen_on(const SocketAddress& address, const std::string& port, UniqueFd& listener)
{
    int opened = open_stream_socket(address.storage.ss_family);
    if (opened < 0)
        return {opened, "socket"};
    UniqueFd socket(opened);
    // A server started again at once can listen while the last
    // connection of the one before is still in TIME_WAIT.
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) < 0) {
        if (errno == EADDRINUSE)
            return {0, "TCP port " + port + " is in use: another program listens on " + address_text(address)};
        return {-errno, "bind " + address_text(address)};
    }
    // A queue as long as the system allows: clients that connect
    // faster than the server takes them (each closes at once, or is
    // refused while another is served) must not find it full, which
    // costs them the kernel's SYN retry, a second later.
    if (::listen(socket.get(), SOMAXCONN) < 0)
        return {-errno, "listen"};
    listener = std::move(socket);
    return {};
}
} // namespace

std::unique_ptr<TcpListenLine> TcpListenLine::open(const std::string& host, const std::string& port, Failure& failure)
{
    std::vector<SocketAddress> addresses;
    failure = resolve_tcp_address(host, port, AddressUse::listen, addresses);
    if (failure.failed())
        return nullptr;
    std::unique_ptr<TcpListenLine> line(new TcpListenLine);
    for (const SocketAddress& candidate : addresses) {
        failure = listen_on(candidate, port, line->listener_);
        if (failure.failed())
            continue;
        SocketAddress bound;
        line->address_ = local_address(line->listener_.get(), bound) == 0 ? address_text(bound) : address_text(candidate);
        line_event("listening on tcp:%s", line->address_.c_str());
        return line;
    }
    return nullptr;
}

TcpListenLine::~TcpListenLine()
{
    client_.flush();
    client_.detach();
}

void TcpListenLine::accept_connections()
{
    for (;;) {
        // A client that closed just before the next one connected has gone,
        // whatever order the wait saw the two in: the next waits in the
        // queue until the server has taken the end.
        if (serving_ && !client_.still_connected()) {
            notice_departure();
            return;
        }
        SocketAddress peer;
        peer.length = sizeof peer.storage;
        int accepted = accept_connection(listener_.get(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length);
        if (accepted < 0)
            return; // none waiting, or no descriptor left: the next wait tries again
        UniqueFd socket(accepted);
        if (serving_) {
            // One client at a time: closed before a byte of it is read, so
            // nothing it sent can ever reach the server.
            socket.reset();
            line_event("client %s refused: client %s is served", address_text(peer).c_str(), client_address_.c_str());
            continue;
        }
        client_.attach(std::move(socket));
        client_address_ = address_text(peer);
        serving_ = true;
        departure_reported_ = false;
        screen_ = HttpRequestScreen{};
        line_event("client %s connected", client_address_.c_str());
    }
}

void TcpListenLine::notice_departure()
{
    if (!client_.departed() || departure_reported_)
        return;
    departure_reported_ = true;
    line_event("client %s gone", client_address_.c_str());
}

// Feeds what the connection sent to the screen until it has decided.
void TcpListenLine::screen_what_arrived()
{
    uint8_t chunk[256];
    while (screen_.verdict() == HttpRequestScreen::Verdict::undecided) {
        size_t got = client_.read(chunk, sizeof chunk);
        if (got == 0) {
            if (client_.ended())
                screen_.settle(); // the few bytes it sent are a client's
            break;
        }
        // Bytes after the deciding one are released with it.
        for (size_t i = 0; i < got; ++i)
            screen_.take(chunk[i]);
    }
    if (screen_.verdict() != HttpRequestScreen::Verdict::http)
        return;
    client_.detach();
    serving_ = false;
    line_event("client %s closed: it began as an HTTP request (a web page can send one), nothing of it executed",
               client_address_.c_str());
}

size_t TcpListenLine::take_released(uint8_t* buffer, size_t capacity)
{
    std::vector<uint8_t>& released = screen_.released();
    size_t count = std::min(capacity, released.size());
    std::copy_n(released.begin(), count, buffer);
    released.erase(released.begin(), released.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

size_t TcpListenLine::read(uint8_t* buffer, size_t capacity)
{
    if (!serving_)
        return 0;
    screen_what_arrived();
    notice_departure();
    if (!serving_ || screen_.verdict() != HttpRequestScreen::Verdict::client)
        return 0;
    size_t count = take_released(buffer, capacity);
    if (count < capacity)
        count += client_.read(buffer + count, capacity - count);
    notice_departure();
    return count;
}

size_t TcpListenLine::write(const uint8_t* data, size_t count) { return client_.write(data, count); }

void TcpListenLine::flush() { client_.flush(); }

bool TcpListenLine::output_pending() const { return client_.output_pending(); }

void TcpListenLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (client_.attached()) {
        client_.add_poll_descriptors(descriptors);
        descriptors.push_back({listener_.get(), POLLIN, 0}); // a second client, to be refused
    } else if (!serving_) {
        descriptors.push_back({listener_.get(), POLLIN, 0}); // a client connecting
    }
    // Between a client's departure and the server taking its end, the next
    // connection waits in the listen queue.
}

void TcpListenLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (client_.attached()) {
        client_.after_poll(descriptors, count);
        notice_departure();
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd == listener_.get() && (descriptors[i].revents & POLLIN))
            accept_connections();
    }
}

void TcpListenLine::set_input_threshold(size_t bytes)
{
    // Bytes the screen still holds are not the socket's to count: while it
    // holds any, every byte wakes.
    bool screened = screen_.verdict() == HttpRequestScreen::Verdict::client && !screen_.has_released();
    client_.set_input_threshold(screened ? bytes : 1);
}

bool TcpListenLine::holds_input() const
{
    if (!serving_)
        return false;
    bool released = screen_.verdict() == HttpRequestScreen::Verdict::client && screen_.has_released();
    return released || client_.holds_input();
}

int TcpListenLine::retry_timeout_ms() const { return serving_ ? client_.gather_timeout_ms() : -1; }

ClientEnd TcpListenLine::client_end() const
{
    bool all_read = client_.ended() && screen_.verdict() == HttpRequestScreen::Verdict::client && !screen_.has_released();
    return serving_ && all_read ? ClientEnd::gone : ClientEnd::none;
}

void TcpListenLine::take_client_end()
{
    if (client_end() == ClientEnd::none)
        return;
    client_.detach();
    serving_ = false;
}

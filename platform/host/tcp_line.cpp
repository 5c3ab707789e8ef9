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
    client_.stream().flush();
    client_.stream().detach();
}

void TcpListenLine::accept_connections()
{
    for (;;) {
        // A client that closed just before the next one connected has gone,
        // whatever order the wait saw the two in: the next waits in the
        // queue until the server has taken the end.
        if (client_.serving() && !client_.stream().still_connected()) {
            client_.notice_departure();
            return;
        }
        SocketAddress peer;
        peer.length = sizeof peer.storage;
        int accepted = accept_connection(listener_.get(), reinterpret_cast<sockaddr*>(&peer.storage), &peer.length);
        if (accepted < 0)
            return; // none waiting, or no descriptor left: the next wait tries again
        UniqueFd socket(accepted);
        if (client_.serving()) {
            // One client at a time: closed before a byte of it is read, so
            // nothing it sent can ever reach the server.
            socket.reset();
            line_event("client %s refused: client %s is served", address_text(peer).c_str(), client_.address().c_str());
            continue;
        }
        client_.stream().attach(std::move(socket));
        client_.begin(address_text(peer));
    }
}

size_t TcpListenLine::read(uint8_t* buffer, size_t capacity) { return client_.read(buffer, capacity); }

size_t TcpListenLine::write(const uint8_t* data, size_t count) { return client_.stream().write(data, count); }

void TcpListenLine::flush() { client_.stream().flush(); }

bool TcpListenLine::output_pending() const { return client_.stream().output_pending(); }

void TcpListenLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (client_.stream().attached()) {
        client_.stream().add_poll_descriptors(descriptors);
        descriptors.push_back({listener_.get(), POLLIN, 0}); // a second client, to be refused
    } else if (!client_.serving()) {
        descriptors.push_back({listener_.get(), POLLIN, 0}); // a client connecting
    }
    // Between a client's departure and the server taking its end, the next
    // connection waits in the listen queue.
}

void TcpListenLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (client_.stream().attached()) {
        client_.stream().after_poll(descriptors, count);
        client_.notice_departure();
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
    client_.stream().set_input_threshold(client_.screened_through() ? bytes : 1);
}

bool TcpListenLine::holds_input() const { return client_.holds_input(); }

int TcpListenLine::retry_timeout_ms() const { return client_.serving() ? client_.stream().gather_timeout_ms() : -1; }

ClientEnd TcpListenLine::client_end() const { return client_.client_end(); }

void TcpListenLine::take_client_end() { client_.take_client_end(); }

#include "platform/host/tcp_line.h"

#include "platform/host/socket_address.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<TcpListenLine> TcpListenLine::open(const std::string& host, const std::string& port, std::string& reason)
{
    std::vector<SocketAddress> addresses;
    if (!resolve_tcp_address(host, port, AddressUse::listen, addresses, reason))
        return nullptr;
    std::unique_ptr<TcpListenLine> line(new TcpListenLine);
    for (const SocketAddress& candidate : addresses) {
        int socket = ::socket(candidate.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            reason = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        // A server started again at once can listen while the last
        // connection of the one before is still in TIME_WAIT.
        int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&candidate.storage), candidate.length) < 0) {
            reason = "bind " + address_text(candidate) + ": " + std::strerror(errno);
            close_descriptor(socket);
            continue;
        }
        if (::listen(socket, 4) < 0) {
            reason = std::string("listen: ") + std::strerror(errno);
            close_descriptor(socket);
            continue;
        }
        SocketAddress bound;
        line->address = local_address(socket, bound) ? address_text(bound) : address_text(candidate);
        line->listener = socket;
        return line;
    }
    return nullptr;
}

TcpListenLine::~TcpListenLine()
{
    client.flush();
    client.detach();
    close_descriptor(listener);
}

void TcpListenLine::accept_client()
{
    int socket;
    do
        socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (socket < 0 && errno == EINTR);
    if (socket >= 0)
        client.attach(socket);
}

size_t TcpListenLine::read(uint8_t* buffer, size_t capacity) { return client.read(buffer, capacity); }

size_t TcpListenLine::write(const uint8_t* data, size_t count) { return client.write(data, count); }

void TcpListenLine::flush() { client.flush(); }

bool TcpListenLine::output_pending() const { return client.output_pending(); }

void TcpListenLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (client.attached())
        client.add_poll_descriptors(descriptors);
    else
        descriptors.push_back({listener, POLLIN, 0}); // a client connecting
}

void TcpListenLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (client.attached()) {
        client.after_poll(descriptors, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd == listener && (descriptors[i].revents & POLLIN))
            accept_client();
    }
}

/*
 * Forwards one TCP connection a byte at a time in a background thread. The constructor opens the
 * listener and reads its port before the thread starts, so `port_` and `listener_` need no lock;
 * `stop_` and `carried_`, used by both threads, are atomic. `run()` waits for the client, connects
 * to the server, then polls both sockets and has `carry()` move what one side sent to the other.
 * The destructor sets `stop_` and joins before it closes the listener, since `run()` may still be
 * polling that descriptor.
 */
#include "e2e/segment_relay.h"


#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace e2e {
namespace {
constexpr int look_ms = 50; // how often the thread looks whether it is to stop

int connect_to(const std::string& address)
{
    size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        return -1;
    // The host must be a dotted IPv4 address: inet_pton resolves no names, so "localhost:80" gives
    // -1.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1)
        return -1;
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

void no_delay(int socket)
{
    // Without this, Nagle's algorithm could gather several one-byte writes into one segment.
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
} // namespace

SegmentRelay::SegmentRelay(std::string server)
    : server_(std::move(server))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets bind choose a free one; getsockname then writes the chosen port
    // back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

SegmentRelay::~SegmentRelay()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

// One read's bytes, each written on its own; false once either side ended.
bool SegmentRelay::carry(int from, int to)
{
    unsigned char buffer[4096];
    ssize_t got = ::read(from, buffer, sizeof buffer);
    // An interrupted read moved nothing, but the connection still stands.
    if (got < 0 && errno == EINTR)
        return true;
    if (got <= 0)
        return false;
    for (ssize_t i = 0; i < got; ++i) {
        ssize_t written;
        do
            written = ::write(to, buffer + i, 1);
        while (written < 0 && errno == EINTR);
        if (written != 1)
            return false;
        ++carried_;
    }
    return true;
}

void SegmentRelay::run()
{
    int client = -1;
    while (!stop_ && client < 0) {
        pollfd wait = {listener_, POLLIN, 0};
        if (::poll(&wait, 1, look_ms) == 1)
            client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int server = client >= 0 ? connect_to(server_) : -1;
    if (server >= 0) {
        no_delay(client);
        no_delay(server);
    }
    while (!stop_ && server >= 0) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // A timeout or a signal only leads back to the check of `stop_`.
        if (::poll(ends, 2, look_ms) <= 0)
            continue;
        // poll also reports hang-ups and errors unasked; the read in `carry()` then ends the loop.
        if ((ends[0].revents && !carry(client, server)) || (ends[1].revents && !carry(server, client)))
            break;
    }
    if (server >= 0)
        ::close(server);
    if (client >= 0)
        ::close(client);
}

} // namespace e2e

#include "platform/host/connect_line.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::unique_ptr<TcpConnectLine> TcpConnectLine::open(const std::string& host, const std::string& port, std::string& reason,
                                                     int retry_interval_ms)
{
    std::unique_ptr<TcpConnectLine> line(new TcpConnectLine(retry_interval_ms));
    if (!resolve_tcp_address(host, port, AddressUse::connect, line->addresses, reason))
        return nullptr;
    line->target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    line_event("connecting to %s", line->target.c_str());
    line->start_connect();
    return line;
}

TcpConnectLine::~TcpConnectLine()
{
    stream.flush();
    stream.detach();
    close_descriptor(connecting);
}

void TcpConnectLine::wait_for_retry(const std::string& reason)
{
    close_descriptor(connecting);
    waiting = true;
    next_retry = retry_after(retry_interval_ms);
    retry_notice.failed(target, reason);
}

void TcpConnectLine::connected_now()
{
    stream.attach(connecting);
    connecting = -1;
    loss_reported = false;
    retry_notice.clear();
    line_event("connected to %s", target.c_str());
}

void TcpConnectLine::start_connect()
{
    waiting = false;
    const SocketAddress& address = addresses[next_address];
    next_address = (next_address + 1) % addresses.size(); // each address in turn
    connecting = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connecting < 0) {
        wait_for_retry(std::string("socket: ") + std::strerror(errno));
        return;
    }
    int result = ::connect(connecting, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (result == 0) {
        connected_now();
        return;
    }
    if (errno != EINPROGRESS && errno != EINTR)
        wait_for_retry(std::string("connect: ") + std::strerror(errno)); // refused: nobody listens yet
}

void TcpConnectLine::finish_connect()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(connecting, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        error = errno;
    if (error != 0) {
        wait_for_retry(std::string("connect: ") + std::strerror(error));
        return;
    }
    connected_now();
}

void TcpConnectLine::notice_loss()
{
    if (!stream.departed() || loss_reported)
        return;
    loss_reported = true;
    line_event("connection to %s lost", target.c_str());
}

size_t TcpConnectLine::read(uint8_t* buffer, size_t capacity)
{
    size_t count = stream.read(buffer, capacity);
    notice_loss();
    return count;
}

size_t TcpConnectLine::write(const uint8_t* data, size_t count)
{
    size_t taken = stream.write(data, count);
    notice_loss();
    return taken;
}

void TcpConnectLine::flush()
{
    stream.flush();
    notice_loss();
}

bool TcpConnectLine::output_pending() const { return stream.output_pending(); }

void TcpConnectLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (stream.attached())
        stream.add_poll_descriptors(descriptors);
    else if (connecting >= 0)
        descriptors.push_back({connecting, POLLOUT, 0}); // writable once the connect has an answer
}

void TcpConnectLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (stream.attached()) {
        stream.after_poll(descriptors, count);
        notice_loss();
        return;
    }
    if (connecting >= 0) {
        for (size_t i = 0; i < count; ++i) {
            if (descriptors[i].fd == connecting && descriptors[i].revents != 0) {
                finish_connect();
                return;
            }
        }
        return;
    }
    if (waiting && RetryClock::now() >= next_retry)
        start_connect();
}

int TcpConnectLine::retry_timeout_ms() const
{
    if (!waiting)
        return -1;
    return milliseconds_until(next_retry, retry_interval_ms);
}

void TcpConnectLine::take_client_end()
{
    if (!stream.ended())
        return;
    stream.detach();
    start_connect(); // the emulator may be back already; if not, about once a second
}

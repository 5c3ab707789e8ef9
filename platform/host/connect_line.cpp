#include "platform/host/connect_line.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

std::unique_ptr<TcpConnectLine> TcpConnectLine::open(const std::string& host, const std::string& port, std::string& reason,
                                                     int retry_interval_ms)
{
    std::unique_ptr<TcpConnectLine> line(new TcpConnectLine(retry_interval_ms));
    if (!resolve_tcp_address(host, port, AddressUse::connect, line->addresses, reason))
        return nullptr;
    line->start_connect();
    return line;
}

TcpConnectLine::~TcpConnectLine()
{
    stream.flush();
    stream.detach();
    close_descriptor(connecting);
}

void TcpConnectLine::wait_for_retry()
{
    close_descriptor(connecting);
    waiting = true;
    next_retry = retry_after(retry_interval_ms);
}

void TcpConnectLine::start_connect()
{
    waiting = false;
    const SocketAddress& target = addresses[next_address];
    next_address = (next_address + 1) % addresses.size(); // each address in turn
    connecting = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connecting < 0) {
        wait_for_retry();
        return;
    }
    int result = ::connect(connecting, reinterpret_cast<const sockaddr*>(&target.storage), target.length);
    if (result == 0) {
        stream.attach(connecting);
        connecting = -1;
        return;
    }
    if (errno != EINPROGRESS && errno != EINTR)
        wait_for_retry(); // refused: nobody listens yet
}

void TcpConnectLine::finish_connect()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(connecting, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0) {
        wait_for_retry();
        return;
    }
    stream.attach(connecting);
    connecting = -1;
}

void TcpConnectLine::notice_loss()
{
    if (!stream.attached() && connecting < 0 && !waiting)
        wait_for_retry(); // the emulator has just gone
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

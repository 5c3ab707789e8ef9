/*
 * Drives a TCP connect from the poll loop, in one of three states: waiting for the retry time,
 * connecting with the socket in connecting_, or attached once that socket has moved into the
 * stream. start_connect() enters one of the three, and after_poll() moves on from there, through
 * finish_connect() when the socket answers or start_connect() when the retry is due. Failed
 * attempts end in wait_for_retry(), successful ones in connected_now(). After a loss, no new
 * connect starts until take_client_end() has detached the ended stream.
 */
#include "platform/host/connect_line.h"

#include "platform/host/os_sockets.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

std::unique_ptr<TcpConnectLine> TcpConnectLine::open(const std::string& host, const std::string& port, Failure& failure,
                                                     int retry_interval_ms)
{
    std::unique_ptr<TcpConnectLine> line(new TcpConnectLine(retry_interval_ms));
    failure = resolve_tcp_address(host, port, AddressUse::connect, line->addresses_);
    if (failure.failed())
        return nullptr;
    // A colon in the host marks an IPv6 literal: "::1" with port "7000" becomes "[::1]:7000",
    // which keeps the port apart from the address.
    line->connection_.set_target((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port);
    line_event("connecting to %s", line->connection_.target().c_str());
    line->start_connect();
    return line;
}

TcpConnectLine::~TcpConnectLine()
{
    connection_.stream().flush();
    connection_.stream().detach();
}

void TcpConnectLine::wait_for_retry(const Failure& failure)
{
    // after_poll() looks at connecting_ before waiting_, so a failed socket left here would keep
    // the retry from running.
    connecting_.reset();
    waiting_ = true;
    next_retry_ = retry_after(retry_interval_ms_);
    retry_notice_.failed(connection_.target(), failure);
}

void TcpConnectLine::connected_now()
{
    connection_.stream().attach(std::move(connecting_));
    retry_notice_.clear();
    connection_.connected();
}

void TcpConnectLine::start_connect()
{
    waiting_ = false;
    const SocketAddress& address = addresses_[next_address_];
    // Advanced before the attempt, so a failure leaves the next retry on the following address:
    // with two, 0, 1, 0. The list must not be empty.
    next_address_ = (next_address_ + 1) % addresses_.size(); // each address in turn
    int opened = open_stream_socket(address.storage.ss_family);
    if (opened < 0) {
        wait_for_retry({opened, "socket"});
        return;
    }
    connecting_.reset(opened);
    int result = ::connect(connecting_.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (result == 0) {
        connected_now();
        return;
    }
    // An interrupted connect goes on in the background, so EINTR waits for the poll just as
    // EINPROGRESS does.
    if (errno != EINPROGRESS && errno != EINTR)
        wait_for_retry({-errno, "connect"}); // refused: nobody listens yet
}

void TcpConnectLine::finish_connect()
{
    int error = 0;
    socklen_t length = sizeof error;
    // A socket also turns writable when its connect fails; SO_ERROR tells the two apart, 0 meaning
    // connected.
    if (::getsockopt(connecting_.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        error = errno;
    if (error != 0) {
        wait_for_retry({-error, "connect"});
        return;
    }
    connected_now();
}

size_t TcpConnectLine::read(uint8_t* buffer, size_t capacity) { return connection_.read(buffer, capacity); }

size_t TcpConnectLine::write(const uint8_t* data, size_t count) { return connection_.write(data, count); }

void TcpConnectLine::flush() { connection_.flush(); }

bool TcpConnectLine::output_pending() const { return connection_.stream().output_pending(); }

void TcpConnectLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (connection_.stream().attached())
        connection_.stream().add_poll_descriptors(descriptors);
    else if (connecting_.valid())
        descriptors.push_back({connecting_.get(), POLLOUT, 0}); // writable once the connect has an answer
}

void TcpConnectLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (connection_.stream().attached()) {
        connection_.stream().after_poll(descriptors, count);
        connection_.notice_loss();
        return;
    }
    if (connecting_.valid()) {
        for (size_t i = 0; i < count; ++i) {
            // Any event counts, not only POLLOUT, as a refused connect may show as POLLERR or
            // POLLHUP.
            if (descriptors[i].fd == connecting_.get() && descriptors[i].revents != 0) {
                finish_connect();
                return;
            }
        }
        return;
    }
    if (waiting_ && RetryClock::now() >= next_retry_)
        start_connect();
}

int TcpConnectLine::retry_timeout_ms() const
{
    if (!waiting_)
        return connection_.stream().gather_timeout_ms();
    // While waiting, no descriptor is offered to the poll, so this timeout is what wakes it for
    // the retry.
    return milliseconds_until(next_retry_, retry_interval_ms_);
}

void TcpConnectLine::take_client_end()
{
    if (!connection_.stream().ended())
        return;
    // Detached first, because after_poll() serves an attached stream before it looks at a
    // connecting socket.
    connection_.stream().detach();
    start_connect(); // the emulator may be back already; if not, about once a second
}

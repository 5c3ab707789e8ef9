// The client's raw bytes on a POSIX host (client.h): a descriptor, read
// and written non-blocking, waited on by poll, a receive of several bytes
// gathered by the line's receive threshold and slept through at the line's
// speed.

#include "client/client.h"

#include "platform/host/gather_deadline.h"
#include "platform/host/os_sockets.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kob_client {

ClientError send_bytes(const ClientLine& line, const uint8_t* bytes, size_t count)
{
    size_t sent = 0;
    while (sent < count) {
        ssize_t result = ::write(line.fd, bytes + sent, count - sent);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd wait = {line.fd, POLLOUT, 0};
                if (::poll(&wait, 1, line.timeout_ms) == 0)
                    return ClientError::timeout;
                continue;
            }
            return ClientError::line_closed;
        }
        sent += static_cast<size_t>(result);
    }
    return ClientError::none;
}

namespace {
// Lets a receive's wait gather the bytes still to come, and gives the
// descriptor back to every byte when the receive ends, however it ends.
class GatheredReceive {
public:
    explicit GatheredReceive(ReceiveThreshold* threshold) : threshold_(threshold) {}
    ~GatheredReceive() { want(1); }
    GatheredReceive(const GatheredReceive&) = delete;
    GatheredReceive& operator=(const GatheredReceive&) = delete;

    // `asleep`: a deadline ends the wait anyway (gather_deadline.h).
    void want(size_t count, bool asleep = false)
    {
        if (threshold_ && asleep)
            threshold_->set_until_deadline(count);
        else if (threshold_)
            threshold_->set(count);
    }
    bool gathering() const { return threshold_ && threshold_->current() > 1; }
    // A terminal or a socket: bytes waiting can be counted, and the rest
    // of a piece is slept through at the line's speed.
    bool sleeps() const { return threshold_ && (threshold_->on_terminal() || threshold_->on_socket()); }
    bool on_socket() const { return threshold_ && threshold_->on_socket(); }

private:
    ReceiveThreshold* threshold_;
};
} // namespace

namespace {
// Moves up to `count` buffered bytes to `out`; answers how many.
size_t take_buffered(ReceiveBuffer& buffer, size_t count, Bytes& out)
{
    size_t taken = std::min(count, buffer.size());
    out.insert(out.end(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.start),
               buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.start + taken));
    buffer.start += taken;
    if (buffer.size() == 0)
        buffer.clear();
    return taken;
}

// How a wait for the rest of a receive ended.
enum class Waited : uint8_t {
    readable,    // something to read
    look_anyway, // a gathering wait ran out: some of the bytes may be there
    again,       // a sleep through the line time or a signal: wait again
    timeout,
    closed,
};

Waited wait_for_bytes(const ClientLine& line, size_t count, size_t waiting, GatheredReceive& gathered,
                      GatherDeadline& deadline)
{
    if (line.stop && *line.stop)
        return Waited::timeout; // stopped: no more waiting
    if (gathered.sleeps())
        deadline.plan(count, waiting, line.bits_per_second);
    gathered.want(count, deadline.sleeping());
    if (deadline.sleeping()) {
        // The rest cannot be there yet from a paced peer: a terminal would
        // wake us at every delivery, so only a hang-up ends its sleep early;
        // a socket's wait ends by the deadline too, or once the whole rest
        // is there.
        short events = gathered.on_socket() ? static_cast<short>(POLLIN | peer_close_events) : short{0};
        pollfd wait = {line.fd, events, 0};
        int ready = ::poll(&wait, 1, deadline.timeout_ms());
        if (ready > 0 && (wait.revents & POLLIN))
            return Waited::readable;
        if (ready > 0)
            deadline.wake();
        // A socket's bytes are taken as the sleep ends, so that its kernel
        // acknowledges them and a peer with a small send buffer goes on.
        if (gathered.on_socket() && terminal_bytes_waiting(line.fd) > 0)
            return Waited::readable;
        return Waited::again;
    }
    pollfd wait = {line.fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, line.timeout_ms);
    if (ready < 0)
        return errno == EINTR ? Waited::again : Waited::closed;
    // A wait that gathers may end with some of the bytes there: only one in
    // which none came is a timeout.
    if (ready == 0)
        return gathered.gathering() ? Waited::look_anyway : Waited::timeout;
    if (!(wait.revents & POLLIN))
        return Waited::closed; // hang-up or error with nothing to read
    return Waited::readable;
}
} // namespace

ClientError receive_bytes(const ClientLine& line, size_t count, Bytes& out)
{
    ReceiveBuffer unshared; // without the line's own: nothing is read beyond `count`
    ReceiveBuffer& buffer = line.read_ahead ? *line.read_ahead : unshared;
    GatheredReceive gathered(line.threshold);
    GatherDeadline unplanned; // without a threshold: never planned
    GatherDeadline& deadline = line.threshold ? line.threshold->deadline() : unplanned;
    deadline.forget_plan();
    for (;;) {
        count -= take_buffered(buffer, count, out);
        if (count == 0)
            return ClientError::none;
        // Bytes that are all there already are read at once: no threshold
        // to raise, no wait. A piece this small has no sleep to plan.
        size_t waiting = 0;
        if (gathered.sleeps() && count > GatherDeadline::margin_bytes + 1)
            waiting = line.threshold->waiting(count);
        Waited waited = waiting >= count ? Waited::readable : wait_for_bytes(line, count, waiting, gathered, deadline);
        if (waited == Waited::again)
            continue;
        if (waited == Waited::timeout)
            return ClientError::timeout;
        if (waited == Waited::closed)
            return ClientError::line_closed;
        size_t capacity = line.read_ahead ? buffer.bytes.size() : std::min(count, buffer.bytes.size());
        ssize_t got = ::read(line.fd, buffer.bytes.data(), capacity);
        if (got < 0) {
            if (waited == Waited::look_anyway && errno == EAGAIN)
                return ClientError::timeout;
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return ClientError::line_closed;
        }
        if (got == 0)
            return ClientError::line_closed;
        if (line.threshold)
            line.threshold->note_read(static_cast<size_t>(got), capacity);
        buffer.start = 0;
        buffer.end = static_cast<size_t>(got);
    }
}

bool line_is_quiet(const ClientLine& line, int quiet_ms)
{
    if (line.read_ahead && line.read_ahead->size() > 0)
        return false;
    pollfd wait = {line.fd, POLLIN, 0};
    return ::poll(&wait, 1, quiet_ms) == 0;
}

void drain_line(const ClientLine& line)
{
    if (line.read_ahead)
        line.read_ahead->clear();
    uint8_t buffer[256];
    for (;;) {
        pollfd wait = {line.fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) <= 0 || !(wait.revents & POLLIN))
            return;
        if (::read(line.fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

Arrival read_arrived(const ClientLine& line, uint8_t* buffer, size_t capacity, int timeout_ms, size_t& got)
{
    got = 0;
    pollfd ready = {line.fd, POLLIN, 0};
    int result = ::poll(&ready, 1, timeout_ms);
    if (result < 0)
        return errno == EINTR ? Arrival::again : Arrival::closed;
    if (result == 0)
        return Arrival::nothing;
    if (!(ready.revents & POLLIN))
        return Arrival::closed;
    ssize_t read = ::read(line.fd, buffer, capacity);
    if (read < 0 && (errno == EINTR || errno == EAGAIN))
        return Arrival::again;
    if (read <= 0)
        return Arrival::closed;
    got = static_cast<size_t>(read);
    return Arrival::bytes;
}

} // namespace kob_client

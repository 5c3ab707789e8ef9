#include "platform/host/socket_stream.h"

#include "platform/host/os_sockets.h"
#include "platform/host/socket_address.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {
// Bytes the socket has received and nobody has read yet.
int unread_bytes(int fd)
{
    int count = 0;
    return ioctl_retrying(fd, FIONREAD, &count) == 0 ? count : 0;
}

// Whether the readable socket `fd` holds its peer's close and no byte
// before it: a peek answers 0 only then.
bool only_the_close_left(int fd)
{
    char byte = 0;
    ssize_t got;
    do
        got = ::recv(fd, &byte, 1, MSG_PEEK);
    while (got < 0 && errno == EINTR);
    return got == 0;
}
} // namespace

void SocketStream::attach(UniqueFd socket)
{
    detach();
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    set_no_delay(socket.get());
    set_keepalive(socket.get());
    fd_ = std::move(socket);
    threshold_.attach(fd_.get());
}

void SocketStream::close_socket()
{
    threshold_.detach();
    fd_.reset();
}

void SocketStream::detach()
{
    output_.discard();
    close_socket();
    peer_departed_ = false;
}

void SocketStream::peer_gone()
{
    output_.discard();
    // Each read takes what it asks for at once: no byte is held back for a
    // threshold any more.
    threshold_.set(1);
    peer_departed_ = true;
    if (unread_bytes(fd_.get()) == 0)
        close_socket(); // it left nothing: its end is there at once
}

size_t SocketStream::read(uint8_t* buffer, size_t capacity)
{
    if (!fd_.valid())
        return 0;
    size_t count = 0;
    while (count < capacity) {
        IoResult result = read_some(fd_.get(), buffer + count, capacity - count, ZeroRead::end_of_stream);
        count += result.count;
        if (result.outcome == IoOutcome::ended) {
            peer_gone();
            close_socket(); // every byte it sent is read
            break;
        }
        if (result.outcome == IoOutcome::blocked) {
            // A departed peer sends nothing more: a socket that has nothing
            // now is done (a reset may have dropped what it had).
            if (peer_departed_)
                close_socket();
            break;
        }
        if (!peer_departed_)
            break; // one read takes what is there; more wakes the wait
    }
    threshold_.note_read(count, capacity);
    return count;
}

size_t SocketStream::write(const uint8_t* data, size_t count)
{
    size_t taken = output_.queue_flushing(data, count, [this] { flush(); }, [this] { return attached(); });
    return attached() ? taken : count; // nobody connected: dropped
}

void SocketStream::flush()
{
    if (attached() && output_.pending() && output_.flush_to(fd_.get(), WriteCall::socket) == IoOutcome::ended)
        peer_gone();
}

void SocketStream::set_input_threshold(size_t bytes)
{
    if (!attached()) {
        threshold_.set(1);
        return;
    }
    size_t waiting = threshold_.waiting(bytes);
    threshold_.deadline().plan(bytes, waiting, bits_per_second_);
    // Until the deadline, the poll may wait for the whole rest; after it,
    // for no more than any peer has in flight (the threshold caps it).
    if (threshold_.deadline().sleeping())
        threshold_.set_until_deadline(bytes);
    else
        threshold_.set(bytes);
}

void SocketStream::add_poll_descriptors(std::vector<pollfd>& descriptors, short input_events)
{
    if (!attached())
        return;
    short events = static_cast<short>(input_events | peer_close_events);
    if (output_.pending())
        events |= POLLOUT;
    descriptors.push_back({fd_.get(), events, 0});
}

bool SocketStream::still_connected()
{
    if (!attached())
        return false;
    pollfd now{fd_.get(), peer_close_events != 0 ? peer_close_events : short{POLLIN}, 0};
    if (::poll(&now, 1, 0) == 1)
        after_poll(&now, 1);
    return attached();
}

void SocketStream::after_poll(const pollfd* descriptors, size_t count)
{
    for (size_t i = 0; i < count && attached(); ++i) {
        if (descriptors[i].fd != fd_.get())
            continue;
        // A peer that closed (peer_close_events: it sent its last byte; or,
        // on a host without them, nothing but the close is left to read)
        // or reset (POLLERR, also a keepalive that went unanswered) has
        // gone: a serial cable has no half-closed state. What it sent
        // before is kept for read().
        short revents = descriptors[i].revents;
        bool closed = (revents & (peer_close_events | POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                      (peer_close_events == 0 && (revents & POLLIN) && only_the_close_left(fd_.get()));
        if (closed) {
            peer_gone();
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

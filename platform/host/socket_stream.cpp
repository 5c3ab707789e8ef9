#include "platform/host/socket_stream.h"

#include "platform/host/socket_address.h"

#include <fcntl.h>

#include <algorithm>

namespace {
// What a peer sent before it closed: more than any request of the protocol.
constexpr size_t held_input_limit = 64 * 1024;
} // namespace

void SocketStream::attach(int socket)
{
    detach();
    int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    set_no_delay(socket);
    fd_ = socket;
    threshold_.attach(socket);
}

void SocketStream::close_socket()
{
    threshold_.detach();
    close_descriptor(fd_);
}

void SocketStream::detach()
{
    output_.discard();
    close_socket();
    held_input_.clear();
    peer_departed_ = false;
}

void SocketStream::peer_gone()
{
    drain_input(fd_, held_input_, held_input_limit, ZeroRead::end_of_stream);
    output_.discard();
    close_socket();
    peer_departed_ = true;
}

size_t SocketStream::read(uint8_t* buffer, size_t capacity)
{
    if (!held_input_.empty()) {
        size_t count = std::min(capacity, held_input_.size());
        std::copy_n(held_input_.begin(), count, buffer);
        held_input_.erase(held_input_.begin(), held_input_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }
    if (fd_ < 0)
        return 0;
    IoResult result = read_some(fd_, buffer, capacity, ZeroRead::end_of_stream);
    if (result.outcome == IoOutcome::ended) {
        output_.discard();
        close_socket();
        peer_departed_ = true;
    }
    return result.count;
}

size_t SocketStream::write(const uint8_t* data, size_t count)
{
    size_t taken = output_.queue_flushing(data, count, [this] { flush(); }, [this] { return fd_ >= 0; });
    return fd_ < 0 ? count : taken; // nobody connected: dropped
}

void SocketStream::flush()
{
    if (fd_ >= 0 && output_.pending() && output_.flush_to(fd_, WriteCall::socket) == IoOutcome::ended)
        peer_gone();
}

void SocketStream::add_poll_descriptors(std::vector<pollfd>& descriptors, short input_events)
{
    if (fd_ < 0)
        return;
    short events = static_cast<short>(input_events | POLLRDHUP);
    if (output_.pending())
        events |= POLLOUT;
    descriptors.push_back({fd_, events, 0});
}

bool SocketStream::still_connected()
{
    if (fd_ < 0)
        return false;
    pollfd now{fd_, POLLRDHUP, 0};
    if (::poll(&now, 1, 0) == 1)
        after_poll(&now, 1);
    return fd_ >= 0;
}

void SocketStream::after_poll(const pollfd* descriptors, size_t count)
{
    for (size_t i = 0; i < count && fd_ >= 0; ++i) {
        if (descriptors[i].fd != fd_)
            continue;
        // A peer that closed (POLLRDHUP: it sent its last byte) or reset
        // (POLLERR) has gone: a serial cable has no half-closed state. What
        // it sent before is kept for read().
        if (descriptors[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            peer_gone();
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

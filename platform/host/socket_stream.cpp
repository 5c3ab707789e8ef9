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
    fd = socket;
}

void SocketStream::detach()
{
    output.discard();
    close_descriptor(fd);
    held_input.clear();
    peer_departed = false;
}

void SocketStream::peer_gone()
{
    drain_input(fd, held_input, held_input_limit, ZeroRead::end_of_stream);
    output.discard();
    close_descriptor(fd);
    peer_departed = true;
}

size_t SocketStream::read(uint8_t* buffer, size_t capacity)
{
    if (!held_input.empty()) {
        size_t count = std::min(capacity, held_input.size());
        std::copy_n(held_input.begin(), count, buffer);
        held_input.erase(held_input.begin(), held_input.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }
    if (fd < 0)
        return 0;
    IoResult result = read_some(fd, buffer, capacity, ZeroRead::end_of_stream);
    if (result.outcome == IoOutcome::ended) {
        output.discard();
        close_descriptor(fd);
        peer_departed = true;
    }
    return result.count;
}

size_t SocketStream::write(const uint8_t* data, size_t count)
{
    size_t taken = output.queue_flushing(data, count, [this] { flush(); }, [this] { return fd >= 0; });
    return fd < 0 ? count : taken; // nobody connected: dropped
}

void SocketStream::flush()
{
    if (fd >= 0 && output.pending() && output.flush_to(fd, WriteCall::socket) == IoOutcome::ended)
        peer_gone();
}

void SocketStream::add_poll_descriptors(std::vector<pollfd>& descriptors, short input_events)
{
    if (fd < 0)
        return;
    short events = static_cast<short>(input_events | POLLRDHUP);
    if (output.pending())
        events |= POLLOUT;
    descriptors.push_back({fd, events, 0});
}

bool SocketStream::still_connected()
{
    if (fd < 0)
        return false;
    pollfd now{fd, POLLRDHUP, 0};
    if (::poll(&now, 1, 0) == 1)
        after_poll(&now, 1);
    return fd >= 0;
}

void SocketStream::after_poll(const pollfd* descriptors, size_t count)
{
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        if (descriptors[i].fd != fd)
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

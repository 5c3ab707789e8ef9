/*
 * Wraps the system calls on a line's descriptor so that callers get an outcome or -errno and need
 * not look at errno themselves. read_some() and write_some() share outcome_of_error(), which tells
 * a passing shortage from a lost far end. drain_input() repeats read_some() until nothing more
 * moves or its limit is reached.
 */
#include "platform/host/descriptor_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
IoOutcome outcome_of_error(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since duplicate case labels are an error.
    case EWOULDBLOCK:
#endif
    // The kernel is short of buffers for the moment; the bytes can go later, so the line is kept.
    case ENOBUFS:
        return IoOutcome::blocked;
    default:
        // EIO (a hung-up terminal), EPIPE, ECONNRESET and the rest: the
        // cable is pulled.
        return IoOutcome::ended;
    }
}
} // namespace

IoResult read_some(int fd, uint8_t* buffer, size_t capacity, ZeroRead zero)
{
    // A read of no bytes answers 0, which under ZeroRead::end_of_stream would pass for a closed
    // peer.
    if (capacity == 0)
        return {IoOutcome::blocked, 0};
    ssize_t result;
    do
        result = ::read(fd, buffer, capacity);
    while (result < 0 && errno == EINTR);
    if (result > 0)
        return {IoOutcome::moved, static_cast<size_t>(result)};
    if (result == 0)
        return {zero == ZeroRead::end_of_stream ? IoOutcome::ended : IoOutcome::blocked, 0};
    return {outcome_of_error(errno), 0};
}

IoResult write_some(int fd, const uint8_t* data, size_t count, WriteCall call)
{
    if (count == 0)
        return {IoOutcome::blocked, 0};
    ssize_t result;
    do
        result = call == WriteCall::socket ? ::send(fd, data, count, MSG_NOSIGNAL) : ::write(fd, data, count);
    while (result < 0 && errno == EINTR);
    if (result > 0)
        return {IoOutcome::moved, static_cast<size_t>(result)};
    if (result == 0)
        return {IoOutcome::blocked, 0};
    return {outcome_of_error(errno), 0};
}

void drain_input(int fd, std::vector<uint8_t>& into, size_t limit, ZeroRead zero)
{
    uint8_t chunk[1024];
    while (into.size() < limit) {
        // `limit` bounds the whole vector, including what it held on entry. From empty with a
        // limit of 1500, a full first read of 1024 leaves 476 to ask for.
        size_t room = limit - into.size();
        IoResult result = read_some(fd, chunk, room < sizeof chunk ? room : sizeof chunk, zero);
        if (result.outcome != IoOutcome::moved)
            return;
        into.insert(into.end(), chunk, chunk + result.count);
    }
}

int open_line_descriptor(const char* path)
{
    int opened;
    do
        opened = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    return opened < 0 ? -errno : opened;
}

int ioctl_retrying(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = argument ? ::ioctl(fd, request, argument) : ::ioctl(fd, request);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : result;
}

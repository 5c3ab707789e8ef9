// The socket calls through POSIX.1-2008 alone (os_sockets.h): compiled as
// such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/host/os_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// `fd` (what socket or accept answered, -1 with errno set) made
// non-blocking and closed on exec: `fd`, or -errno (and `fd` closed).
int nonblocking_and_private(int fd)
{
    if (fd < 0)
        return -errno;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

} // namespace

int open_stream_socket(int family) { return nonblocking_and_private(::socket(family, SOCK_STREAM, 0)); }

int accept_connection(int listener, sockaddr* peer, socklen_t* length)
{
    int fd;
    do
        fd = ::accept(listener, peer, length);
    while (fd < 0 && errno == EINTR);
    return nonblocking_and_private(fd);
}

void set_keep_alive_timing(int fd, const KeepAliveTiming&)
{
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

const short peer_close_events = 0;

void ask_quick_acknowledgements(int) {}

int set_receive_low_water(int, int) { return -ENOTSUP; }

// The socket calls through Linux's own (os_sockets.h).
#include "platform/host/os_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>

// Reported when the peer closes its sending side, even while bytes it sent earlier are still
// unread.
const short peer_close_events = POLLRDHUP;

int open_stream_socket(int family)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? -errno : fd;
}

int accept_connection(int listener, sockaddr* peer, socklen_t* length)
{
    int fd;
    // Linux does not pass the listener's O_NONBLOCK to the accepted socket, so the flags are asked
    // for again here.
    do
        fd = ::accept4(listener, peer, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

// Results are ignored: a refused option leaves the kernel's own value. Idle and interval are in
// seconds, the limit on unanswered data in milliseconds.
void set_keep_alive_timing(int fd, const KeepAliveTiming& timing)
{
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &timing.idle_seconds, sizeof timing.idle_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &timing.interval_seconds, sizeof timing.interval_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &timing.probes, sizeof timing.probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timing.unanswered_ms, sizeof timing.unanswered_ms);
}

// The kernel may leave this mode by itself, so one call does not hold for the connection's life.
void ask_quick_acknowledgements(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// poll then reports the socket readable only once this many bytes wait, or at its end or an error.
int set_receive_low_water(int fd, int bytes)
{
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0 ? 0 : -errno;
}

#pragma once
// The socket calls that POSIX.1-2008 does not have, behind one seam with a
// backend per host (cmake/kob_platform.cmake): linux_sockets.cpp through
// Linux's, posix_sockets.cpp through POSIX alone. What each promises and
// what the POSIX backend answers instead:
// - a socket and an accepted connection that are non-blocking and closed
//   on exec from the start (SOCK_NONBLOCK | SOCK_CLOEXEC, accept4; POSIX:
//   the same made by fcntl right after, which a fork of another thread
//   could come between: kob has none);
// - the keep-alive's timing (TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT) and
//   a limit on unanswered data (TCP_USER_TIMEOUT; POSIX: SO_KEEPALIVE at
//   the system's own timing, hours on most);
// - quick acknowledgements (TCP_QUICKACK; POSIX: the system's delayed ones);
// - a poll event for the peer's close that comes at once, its last bytes
//   still unread (POLLRDHUP; POSIX: none, so the close is seen once they
//   are read: a readable socket that a peek finds empty);
// - a wait that wakes only once a number of bytes has come (SO_RCVLOWAT,
//   which Linux's poll honours; POSIX does not say poll does: -ENOTSUP, so
//   every byte wakes the wait).

#include <sys/socket.h>

// A stream socket of `family`, non-blocking and closed on exec: a
// descriptor, or -errno.
[[nodiscard]] int open_stream_socket(int family);

// The next connection waiting on `listener`, non-blocking and closed on
// exec: a descriptor, or -errno (EINTR retried).
[[nodiscard]] int accept_connection(int listener, sockaddr* peer, socklen_t* length);

// When a silent peer counts as gone: probed after `idle_seconds` without
// traffic, every `interval_seconds`, given up after `probes` unanswered or
// once sent data waits `unanswered_ms` for its acknowledgement.
struct KeepAliveTiming {
    int idle_seconds;
    int interval_seconds;
    int probes;
    unsigned unanswered_ms;
};
// Turns the keep-alive on with `timing` where the host can set it; where an
// option is refused the connection goes on without it.
void set_keep_alive_timing(int fd, const KeepAliveTiming& timing);

// The poll events that report the peer's close of its sending side at
// once, bytes still unread or not; 0 where poll has none.
extern const short peer_close_events;

// Asks the peer's data to be acknowledged at once for the next few segments.
void ask_quick_acknowledgements(int fd);

// Lets poll report `fd` readable only once `bytes` have come: 0, or -errno
// (-ENOTSUP where the host cannot promise it).
[[nodiscard]] int set_receive_low_water(int fd, int bytes);

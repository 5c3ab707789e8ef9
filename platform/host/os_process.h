#pragma once
// The process calls that POSIX.1-2008 does not have, behind one seam with a
// backend per host (cmake/kob_platform.cmake): linux_process.cpp through
// Linux's, posix_process.cpp through POSIX alone. What each promises and
// what the POSIX backend answers instead:
// - a pipe non-blocking and closed on exec from the start (pipe2; POSIX:
//   pipe, then fcntl);
// - the signals beyond POSIX's fixed ones whose default action ends the
//   process (SIGSTKFLT, SIGPWR and the real-time signals; POSIX: the
//   real-time signals where the host has them).

#include <vector>

// Makes `fds` a pipe whose two ends are non-blocking and closed on exec:
// 0, or -errno with `fds` left alone.
[[nodiscard]] int make_nonblocking_pipe(int fds[2]);

// The host's own signals that end the process unless caught.
[[nodiscard]] std::vector<int> host_fatal_signals();

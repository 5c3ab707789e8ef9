#pragma once
// The process calls that POSIX.1-2008 does not have, behind one seam with a
// backend per host (cmake/kob_platform.cmake): linux_process.cpp through
// Linux's, posix_process.cpp through POSIX alone, and what every POSIX
// host shares in unix_process.cpp; windows_process.cpp keeps what has a
// meaning on Windows. What each promises and what the POSIX backend
// answers instead:
// - a pipe non-blocking and closed on exec from the start (pipe2; POSIX:
//   pipe, then fcntl);
// - the signals beyond POSIX's fixed ones whose default action ends the
//   process (SIGSTKFLT, SIGPWR and the real-time signals; POSIX: the
//   real-time signals where the host has them).
// Both on POSIX hosts only: Windows has no such signals, and the keyboard
// wakes its wait by an event (terminal.h). Every host:
// - the signals a write raises where the write should only fail (SIGPIPE
//   for a peer gone, SIGXFSZ for a file size limit) ignored (Windows has
//   neither: a write fails);
// - a signal that asks for the drives to be read again (SIGUSR1; Windows
//   has none, and reads every drive again at each close anyway, having no
//   directory notices: directory_watch.h);
// - the program's arguments in UTF-8 (POSIX: argv as it came, the host's
//   own bytes; Windows: the command line's UTF-16, since the C runtime's
//   argv is in the ANSI code page and loses what that cannot hold).

#include <string>
#include <vector>

// Makes `fds` a pipe whose two ends are non-blocking and closed on exec:
// 0, or -errno with `fds` left alone.
[[nodiscard]] int make_nonblocking_pipe(int fds[2]);

// The host's own signals that end the process unless caught.
[[nodiscard]] std::vector<int> host_fatal_signals();

// Makes a write that reaches a peer gone or a file size limit fail with
// EPIPE or EFBIG instead of ending the process.
void ignore_write_signals();

// Has `asked` run on the signal that asks for the drives to be read again:
// true, or false where the host has no such signal.
bool reread_signal_install(void (*asked)(int));

// The program's arguments, its name first. Where Windows cannot give them
// in UTF-8, argv as it came.
[[nodiscard]] std::vector<std::string> host_arguments(int argc, char** argv);

#pragma once
// The host calls of the lines that POSIX.1-2008 does not have, behind one
// seam with a backend per host (cmake/kob_platform.cmake): linux_lines.cpp
// through Linux's, posix_lines.cpp through POSIX alone. What each promises
// and what the POSIX backend answers instead:
// - a speed that termios has no constant for (termios2: TCSETS2 with
//   BOTHER; POSIX: ENOTSUP, so the line takes the nearest standard speed);
// - a USB-serial driver's low latency (TIOCGSERIAL, TIOCSSERIAL; POSIX:
//   the latency left as it is);
// - whether a terminal is a pseudo-terminal's slave (devpts; POSIX: by
//   the name ttyname gives it, /dev/pts/N or macOS's /dev/ttysN) or master (TIOCGPTN; POSIX: ptsname answers for it);
// - the slave's path of a master (ptsname_r; POSIX: ptsname, which this
//   one-threaded program may call);
// - a record lock that belongs to the open, not the process (F_OFD_SETLK;
//   POSIX: F_SETLK, the process's, which is all one kobc holds);
// - a terminal that no further open reaches (TIOCEXCL, TIOCNXCL; POSIX:
//   -ENOTSUP, so the device has its lock alone).
// The rest of platform/host is POSIX.1-2008 but for calls that every BSD
// and macOS has too: flock, cfmakeraw, the modem lines' and FIONREAD's
// ioctls, usleep, and the speed table's constants above B230400
// (docs/ARCHITECTURE.md, "Backends", says what those hosts still need).
//
// The termios2 header cannot share a translation unit with <termios.h>, so
// this header names no terminal type.

#include <cstdint>
#include <string>

// Sets input and output speed of `fd` to `bits_per_second` and reads it
// back: 0 when the device keeps the speed, otherwise -errno of the failed
// call (-EINVAL when the device took another speed, -ENOTSUP where the
// kernel has no such call).
[[nodiscard]] int tty_apply_custom_speed(int fd, uint32_t bits_per_second);

struct SerialLatency {
    bool changed = false;
    int original_flags = 0;
};
// Asks for ASYNC_LOW_LATENCY, remembering the flags found in `saved`; a
// driver without the call (a pseudo-terminal) is left as it is.
void ask_low_latency(int fd, SerialLatency& saved);
void restore_latency(int fd, const SerialLatency& saved);

// True when `fd` is a terminal on devpts: a pseudo-terminal's slave.
[[nodiscard]] bool on_pseudo_terminal_file_system(int fd);

// True when `fd` is a pseudo-terminal's master.
[[nodiscard]] bool pseudo_terminal_master(int fd);

// The path of the slave of the pseudo-terminal master `master_fd`: 0 or
// -errno.
[[nodiscard]] int pseudo_terminal_slave_path(int master_fd, std::string& path);

// Keeps every further open of the terminal `fd` out, for anyone but root:
// 0 or -errno (-ENOTSUP where the host cannot). let_others_open undoes it.
int keep_others_from_opening(int fd);
// Write-locks all of `fd` without waiting: 0, or -errno (-EAGAIN or
// -EACCES where another holds it).
[[nodiscard]] int lock_whole_terminal(int fd);
void let_others_open(int fd);

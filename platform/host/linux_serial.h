#pragma once
// The Linux-only calls of the serial lines, behind one seam: a speed that
// termios has no constant for (termios2: TCSETS2 with BOTHER), a USB-serial
// driver's low latency (TIOCGSERIAL, TIOCSSERIAL) and whether a terminal is
// a pseudo-terminal's slave (devpts). The rest of platform/host is plain
// POSIX. On another kernel each call answers as a driver without it would:
// no custom speed (the line then takes the nearest standard one), latency
// left as it is, no pseudo-terminal known by its file system.
//
// The termios2 header cannot share a translation unit with <termios.h>, so
// this header names no terminal type.

#include <cstdint>

// Sets input and output speed of `fd` to `bits_per_second` and reads it
// back. Answers 0 when the device keeps the speed, otherwise the errno of
// the failed call (EINVAL when the device took another speed, ENOTSUP where
// the kernel has no such call).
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

#pragma once
// Line speeds that termios has no constant for, through the kernel's
// termios2 interface (TCSETS2 with BOTHER). Its header cannot share a
// translation unit with <termios.h>, so it lives in a file of its own and
// this header names no terminal type.

#include <cstdint>

// Sets input and output speed of `fd` to `bits_per_second` and reads it
// back. Answers 0 when the device keeps the speed, otherwise the errno of
// the failed call (EINVAL when the device took another speed).
int tty_apply_custom_speed(int fd, uint32_t bits_per_second);

#pragma once
// All terminal settings in one place: a host line's raw mode, speed and
// frame, modem lines and break, and the console keyboard's raw mode.
//
// Principles of operation: a line is put in raw mode from cfmakeraw, with
// nothing left that would change a byte on the way (no CR/LF mapping, no
// XON/XOFF, no signal characters, no echo), the receiver on, the modem's
// carrier ignored (CLOCAL) and reads that never wait (VMIN 0, VTIME 0).
// The settings found at open are saved once and put back at close. Every
// call is checked and retried on EINTR, and settings are read back after
// they are applied, since tcsetattr succeeds when any part of a change took.
// Speeds that termios has no constant for (76,800 bit/s) go through the
// kernel's termios2 interface, behind os_lines.h. A device
// without modem lines (a pseudo-terminal answers ENOTTY) accepts and
// ignores what concerns them.

#include "platform/base/failure.h"
#include "platform/host/flow_control.h"
#include "platform/host/line_end.h"

#include <termios.h>

#include <cstdint>
#include <string>

// Reads the settings of `fd` into `saved`: 0, or -errno (-ENOTTY when `fd`
// is not a terminal).
[[nodiscard]] int tty_save(int fd, termios& saved);
// A tty_save that answered `error`, as a line's opener reports it: "not a
// terminal", or the tcgetattr's failure.
[[nodiscard]] Failure tty_save_failure(int error);

// Puts `fd` in raw mode with the given flow control and checks that the
// device kept it; the failure names the call that failed or what the
// device did not keep.
[[nodiscard]] Failure tty_make_raw(int fd, FlowControl flow);

// The console keyboard's raw mode, made from the settings saved at open
// (`original`): no signal characters, no line editing, no echo, no
// XON/XOFF, reads that wait for a byte. Output processing stays, so console
// line breaks still work. 0, or -errno when the terminal refused it
// (-EINVAL when it did not keep it).
[[nodiscard]] int tty_make_keyboard_raw(int fd, const termios& original);

// VMIN and VTIME of a line in raw mode: how many bytes a read, and a poll
// while VTIME is 0, waits for. 0, or -errno (-ENOTTY when `fd` is no
// terminal).
[[nodiscard]] int tty_read_minimum(int fd, cc_t& minimum, cc_t& time);
[[nodiscard]] int tty_set_read_minimum(int fd, cc_t minimum, cc_t time);

// Puts back settings saved by tty_save, at once: a line held back by flow
// control might never drain. 0 or -errno.
int tty_restore(int fd, const termios& saved);

// What became of a frame asked for: why its data bits, parity or stop bits
// were not kept, and why its speed was not (with the standard speed taken
// in place of one termios has no constant for); neither failed when all
// was kept.
struct FrameOutcome {
    Failure frame;
    Failure speed;
    bool standard_speed_instead = false; // a speed of its own was refused ...
    uint32_t speed_taken_instead = 0;    // ... and this one taken (0: none could be)

    bool kept() const { return !frame.failed() && !speed.failed(); }
};

// Speed, data bits, parity and stop bits (1.5 is set as 2, which termios
// offers in its place). What the device kept stays applied.
[[nodiscard]] FrameOutcome tty_apply_frame(int fd, const LineFrame& frame);

// The outcome in words, for the caller that reports it: "the device did not
// keep the frame; speed 76800 through termios2: Invalid argument; using
// 76800"; empty when all was kept.
[[nodiscard]] std::string frame_outcome_message(const FrameOutcome& outcome);

// The speed constant of termios for `bits_per_second`; false for a speed
// termios has no constant for.
bool tty_standard_speed(uint32_t bits_per_second, speed_t& speed);

// DTR and RTS. Under rts_cts only DTR is set: the kernel owns RTS.
void tty_set_modem_control(int fd, ModemControl lines, FlowControl flow);

// CTS, DSR and DCD: 0, or -errno when the device has no modem lines (then
// `status` is left alone).
int tty_modem_status(int fd, ModemStatus& status);

void tty_set_break(int fd, bool on);

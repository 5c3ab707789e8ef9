#pragma once
// The console's keyboard: standard input as DOS's key services see it.
//
// Principles of operation:
// - Ctrl-Break off puts the input terminal in a raw mode in which Ctrl-C
//   reaches the key poll as the byte 03h: no signal characters, no line
//   editing, no echo, no XON/XOFF. Output processing stays, so console line
//   breaks still work. The settings found at the first change are saved
//   once and never overwritten; Ctrl-Break on and terminal_restore put them
//   back. The settings themselves are made in termios_setup.cpp, with the
//   line's. Input that is no terminal (a pipe, a file) is left alone.
// - SIGINT, SIGTERM and SIGHUP count as the key Ctrl-C, so the server ends
//   in order when a service manager or the terminal asks it to. The handler
//   sets a flag and writes to a self-pipe, which the idle wait watches, so a
//   sleeping wait wakes at once.
// - Every other signal that ends the process (SIGQUIT, SIGABRT, SIGSEGV,
//   SIGBUS, ...) puts the saved settings back from its handler before the
//   process ends with it (fatal_signals.h).
// - Job control: while the process is not in the foreground process group
//   of the input terminal (`kob DIR &` from a shell, or after a stop and
//   bg), it leaves the terminal's settings alone and reads no keys; SIGTTOU
//   and SIGTTIN are ignored, so the terminal never stops the server, and
//   its console output goes on. It looks again on every pass of the wait
//   while in the background (fg hands a running job the terminal without a
//   signal) and after every SIGCONT (fg or bg after a stop): in the
//   foreground, raw mode is put back if the system asked for it, and keys
//   are read. A terminal that is not the process's controlling terminal
//   has no job control and always counts as in the foreground.
// - A ConsoleKeyboard asks whether a key is waiting without blocking for
//   long: when none is, it sleeps in the idle wait (platform/host/
//   idle_wait.h), reads one byte when the input is readable and keeps it as
//   the waiting key. End of file or an error on the input means no key ever
//   again: the input is no longer waited on (poll would report it ready
//   forever), and the wait goes on for the rest.

#include <cstdint>

enum class CtrlBreak : uint8_t { off = 0, on = 1 };

// Off: `fd`, when it is a terminal, in the raw mode above (its settings
// saved first, once). On: the saved settings back. 0, or -errno when a
// tcsetattr failed (-EINVAL when the terminal did not keep raw mode); a
// descriptor that is no terminal answers 0 and is left alone. `fd` is
// the caller's, lent for the call.
int terminal_set_ctrl_break(int fd, CtrlBreak state);

// Puts back the saved settings, if any were saved; safe to call again and
// on every way out.
void terminal_restore();

// Makes SIGINT, SIGTERM and SIGHUP count as the key Ctrl-C, follows
// SIGCONT, ignores SIGTTOU and SIGTTIN (job control above) and has the
// fatal signals put the terminal back; once per process, later calls do
// nothing.
void signals_as_ctrl_c_install();

constexpr uint8_t key_ctrl_c = 0x03;

class ConsoleKeyboard {
public:
    // `fd` below 0: no keyboard, only signals give keys.
    explicit ConsoleKeyboard(int fd);

    // A key is waiting (a pending signal counts as Ctrl-C). When none is,
    // waits in the idle wait first: up to `idle_ms`, or with no time bound
    // (-1) until a key, a signal or the line's own events wake it. In the
    // background of its terminal about once a second at most, to see the
    // shell give the terminal back (which it does without a signal).
    bool key_waiting(int idle_ms = -1);

    // The waiting key (03h for a signal), taken away; waits for one when
    // none is waiting, as DOS console input does.
    uint8_t take_key();

private:
    bool keys_are_ours();

    int fd_; // the caller's (standard input), lent for the keyboard's life
    bool ended_ = false;
    bool in_background_ = false;
    unsigned continues_seen_ = ~0u; // SIGCONTs already followed; none checked yet
    bool has_key_ = false;
    uint8_t key_ = 0;
};

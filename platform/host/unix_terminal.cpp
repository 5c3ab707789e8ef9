#include "platform/host/terminal.h"

#include "platform/host/fatal_signals.h"
#include "platform/host/idle_wait.h"
#include "platform/host/os_process.h"
#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

struct SavedTerminal {
    bool saved = false;
    int fd = -1; // the keyboard's terminal, the process's standard input: never closed here
    termios settings{};
};

SavedTerminal saved_terminal;

// The same settings for a handler of a fatal signal, which must not see
// them half written: the descriptor is set after the settings and cleared
// before they change.
termios settings_for_signal{};
volatile sig_atomic_t terminal_for_signal = -1;

void restore_from_signal()
{
    int fd = terminal_for_signal;
    if (fd < 0)
        return;
    // In the background the shell has its own settings in place already.
    pid_t group = ::tcgetpgrp(fd);
    if (group < 0 || group == ::getpgrp())
        ::tcsetattr(fd, TCSANOW, &settings_for_signal);
}

// What the system last asked of its input terminal, to be done once the
// process is in the foreground.
struct WantedTerminal {
    int fd = -1; // as SavedTerminal's
    bool raw = false;
};

WantedTerminal wanted_terminal;

volatile sig_atomic_t ctrl_c_signalled = 0;
volatile sig_atomic_t continues = 0; // SIGCONTs received
unsigned continues_followed = 0;     // by the terminal settings
int wake_pipe[2] = {-1, -1};

void wake_the_wait()
{
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        ssize_t written = ::write(wake_pipe[1], &byte, 1); // a full pipe wakes the wait just as well
        (void)written;
    }
}

void on_signal(int)
{
    int saved_errno = errno;
    ctrl_c_signalled = 1;
    wake_the_wait();
    errno = saved_errno;
}

void on_continue(int)
{
    int saved_errno = errno;
    continues = continues + 1;
    wake_the_wait();
    errno = saved_errno;
}

// In the foreground process group of terminal `fd`, or on a terminal
// without job control for this process (not its controlling terminal, or
// no terminal at all).
bool in_foreground(int fd)
{
    pid_t group = ::tcgetpgrp(fd);
    return group < 0 || group == ::getpgrp();
}

// 0 or -errno.
int apply_raw(int fd)
{
    if (saved_terminal.saved && saved_terminal.fd != fd)
        terminal_restore(); // another console: the first one gets its own settings back
    if (!saved_terminal.saved) {
        termios original{};
        if (tty_save(fd, original) != 0)
            return 0; // no terminal: Ctrl-C cannot reach it as a signal anyway
        saved_terminal = {true, fd, original};
        terminal_for_signal = -1;
        settings_for_signal = original;
        terminal_for_signal = fd;
    }
    return tty_make_keyboard_raw(fd, saved_terminal.settings);
}

// In the foreground again: raw mode back if the system asked for it (the
// shell put its own settings in place while it held the terminal).
void take_the_terminal_back()
{
    if (wanted_terminal.raw && wanted_terminal.fd >= 0 && in_foreground(wanted_terminal.fd))
        static_cast<void>(apply_raw(wanted_terminal.fd)); // refused: the keys come as the terminal gives them
}

// After a SIGCONT (fg or bg after a stop).
void follow_continues()
{
    unsigned received = static_cast<unsigned>(continues);
    if (received == continues_followed)
        return;
    continues_followed = received;
    take_the_terminal_back();
}

// Puts the self-pipe into every idle wait, so a signal ends a sleep at once.
class WakePipeWaker final : public IdleWaker {
public:
    int before_wait(std::vector<WaitItem>& descriptors) override
    {
        if (wake_pipe[0] >= 0)
            descriptors.push_back({wake_pipe[0], POLLIN, 0});
        return ctrl_c_signalled ? 0 : -1;
    }

    void after_wait(const WaitItem* descriptors, size_t count) override
    {
        if (count == 0 || descriptors[0].revents == 0)
            return;
        char bytes[64];
        while (::read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
};

WakePipeWaker wake_pipe_waker;

} // namespace

int terminal_set_ctrl_break(int fd, CtrlBreak state)
{
    if (fd < 0)
        return 0;
    wanted_terminal = {fd, state == CtrlBreak::off};
    // In the background the terminal is the foreground job's: a change
    // now would be undone by the shell, or undo the shell's.
    if (!in_foreground(fd))
        return 0;
    if (state == CtrlBreak::on) {
        if (!saved_terminal.saved || saved_terminal.fd != fd)
            return 0; // never changed: nothing to put back
        return tty_restore(fd, saved_terminal.settings);
    }
    return apply_raw(fd);
}

void terminal_restore()
{
    if (!saved_terminal.saved)
        return;
    terminal_for_signal = -1;
    // In the background the shell has its own settings in place already.
    if (in_foreground(saved_terminal.fd))
        static_cast<void>(tty_restore(saved_terminal.fd, saved_terminal.settings)); // on the way out: nothing better to do
    saved_terminal.saved = false;
}

void signals_as_ctrl_c_install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (make_nonblocking_pipe(wake_pipe) != 0)
        wake_pipe[0] = wake_pipe[1] = -1; // signals still count, a sleeping wait just wakes later
    else
        idle_add_waker(&wake_pipe_waker);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, nullptr);
    // A server in the background is never stopped by its terminal: it
    // reads no keys there, and its console output goes on.
    action.sa_handler = SIG_IGN;
    for (int signal_number : {SIGTTOU, SIGTTIN})
        ::sigaction(signal_number, &action, nullptr);
    // Every other signal that ends the process puts the terminal back first.
    fatal_signals_install();
    static_cast<void>(fatal_cleanup_add(restore_from_signal)); // the first one in: always room
}

ConsoleKeyboard::ConsoleKeyboard(int fd) : fd_(fd), ended_(fd < 0) {}

// The keys are read only in the foreground. A job in the background is
// brought to the foreground by its shell without a signal (fg on a job that
// runs), so the background looks at every pass of the wait; one in the
// foreground leaves it only by a stop, and so looks again after a SIGCONT.
bool ConsoleKeyboard::keys_are_ours()
{
    follow_continues();
    unsigned received = static_cast<unsigned>(continues);
    if (in_background_ || received != continues_seen_) {
        continues_seen_ = received;
        bool was_in_background = in_background_;
        in_background_ = !in_foreground(fd_);
        if (was_in_background && !in_background_)
            take_the_terminal_back();
    }
    return !in_background_;
}

bool ConsoleKeyboard::key_waiting(int idle_ms)
{
    if (has_key_ || ctrl_c_signalled)
        return true;
    bool ours = ended_ || keys_are_ours();
    constexpr int background_look_ms = 1000;
    if (!ours && (idle_ms < 0 || idle_ms > background_look_ms))
        idle_ms = background_look_ms;
    bool readable = idle_wait(ended_ || !ours ? -1 : fd_, idle_ms);
    if (ctrl_c_signalled)
        return true;
    if (!readable || ended_ || !ours)
        return has_key_;
    uint8_t byte = 0;
    ssize_t count;
    do {
        count = ::read(fd_, &byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count == 1) {
        has_key_ = true;
        key_ = byte;
    } else if (count < 0 && errno == EIO && !in_foreground(fd_)) {
        in_background_ = true; // moved to the background without a SIGCONT seen yet
    } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended_ = true; // end of file or an error: no key, ever
    }
    return has_key_;
}

uint8_t ConsoleKeyboard::take_key()
{
    for (;;) {
        if (ctrl_c_signalled) {
            ctrl_c_signalled = 0;
            return key_ctrl_c;
        }
        if (has_key_) {
            has_key_ = false;
            return key_;
        }
        key_waiting();
    }
}

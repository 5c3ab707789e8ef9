#include "platform/host/fatal_signals.h"

#include "platform/host/os_process.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
constexpr size_t cleanup_capacity = 8;
std::array<std::atomic<FatalCleanup>, cleanup_capacity> cleanups{};
volatile sig_atomic_t cleaning_up = 0;

// The actions found before ours, put back before a signal is raised again.
struct sigaction earlier[_NSIG];

// Room for the handler and whatever earlier handler it hands on to.
alignas(16) char alternate_stack[64 * 1024];

// The signals whose default action ends the process, besides those that
// end the server in order (SIGINT, SIGTERM, SIGHUP), the request log's
// SIGUSR1, and SIGPIPE and SIGXFSZ, which the server ignores.
constexpr int fixed_fatal_signals[] = {SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGUSR2,
                                       SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS};

bool is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE;
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*)
{
    if (!cleaning_up) {
        cleaning_up = 1; // a signal inside a cleanup does not run them again
        for (auto& cleanup : cleanups) {
            FatalCleanup run = cleanup.load();
            if (run)
                run();
        }
    }
    ::sigaction(signal_number, &earlier[signal_number], nullptr);
    // A fault sent by the kernel comes again when the instruction repeats.
    if (is_fault(signal_number) && info && info->si_code > 0)
        return;
    // Blocked while the handler runs: it comes, with the earlier action,
    // as soon as the handler returns.
    ::raise(signal_number);
}

void use_alternate_stack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // one is set already (a sanitizer's): it serves
    stack_t ours{};
    ours.ss_sp = alternate_stack;
    ours.ss_size = sizeof alternate_stack;
    ::sigaltstack(&ours, nullptr); // without it, only a stack overflow misses the cleanups
}

void take(int signal_number)
{
    struct sigaction found {};
    if (::sigaction(signal_number, nullptr, &found) != 0)
        return;
    bool default_action = !(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_DFL;
    // Ignored (as the parent asked) it ends nothing; a handler of someone
    // else's (a profiler's SIGPROF) is left alone, except on a fault, where
    // it can only be a crash reporter (a sanitizer's), which runs after ours.
    if (!default_action && !is_fault(signal_number))
        return;
    if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN)
        return;
    earlier[signal_number] = found;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(signal_number, &action, nullptr);
}
} // namespace

void fatal_signals_install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    use_alternate_stack();
    for (int signal_number : fixed_fatal_signals)
        take(signal_number);
    for (int signal_number : host_fatal_signals())
        take(signal_number);
}

int fatal_cleanup_add(FatalCleanup cleanup)
{
    for (auto& slot : cleanups) {
        if (slot.load() == cleanup)
            return 0;
    }
    for (auto& slot : cleanups) {
        FatalCleanup empty = nullptr;
        if (slot.compare_exchange_strong(empty, cleanup))
            return 0;
    }
    return -ENOSPC;
}

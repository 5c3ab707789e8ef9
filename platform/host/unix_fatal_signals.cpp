// The fatal signals of a POSIX host (fatal_signals.h): a handler on each
// that runs the cleanups and ends the process with the signal still.
#include "platform/host/fatal_signals.h"

#include "platform/host/os_process.h"

#include <signal.h>

#include <cstddef>

namespace {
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
    fatal_cleanups_run();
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

void fatal_handlers_install()
{
    use_alternate_stack();
    for (int signal_number : fixed_fatal_signals)
        take(signal_number);
    for (int signal_number : host_fatal_signals())
        take(signal_number);
}

// The process calls through Linux's own (os_process.h).
#include "platform/host/os_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

// pipe2 sets both flags as it makes the pipe, leaving no moment when an exec could inherit the
// ends.
int make_nonblocking_pipe(int fds[2]) { return ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0 ? 0 : -errno; }

std::vector<int> host_fatal_signals()
{
    std::vector<int> signals{SIGSTKFLT, SIGPWR};
    // glibc settles SIGRTMIN at run time, hence a loop.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        signals.push_back(signal_number);
    return signals;
}

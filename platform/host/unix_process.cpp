// The process calls every POSIX host shares (os_process.h).
#include "platform/host/os_process.h"

#include <signal.h>

// A write to a closed peer then fails with EPIPE, and one past the file size limit with EFBIG,
// instead of ending the process.
void ignore_write_signals()
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool reread_signal_install(void (*asked)(int))
{
    struct sigaction action {};
    action.sa_handler = asked;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGUSR1, &action, nullptr) == 0;
}

std::vector<std::string> host_arguments(int argc, char** argv) { return {argv, argv + argc}; }

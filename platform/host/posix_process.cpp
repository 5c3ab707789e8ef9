// The process calls through POSIX.1-2008 alone (os_process.h): compiled as
// such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/host/os_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

int make_nonblocking_pipe(int fds[2])
{
    int made[2];
    if (::pipe(made) != 0)
        return -errno;
    for (int fd : made) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
            int error = errno;
            ::close(made[0]);
            ::close(made[1]);
            return -error;
        }
    }
    fds[0] = made[0];
    fds[1] = made[1];
    return 0;
}

std::vector<int> host_fatal_signals()
{
    std::vector<int> signals;
#ifdef SIGRTMIN // the real-time signals are an option of POSIX
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        signals.push_back(signal_number);
#endif
    return signals;
}

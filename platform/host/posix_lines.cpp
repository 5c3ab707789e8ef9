// The lines' host calls through POSIX.1-2008 alone (os_lines.h): compiled
// as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/host/os_lines.h"

#include <stdlib.h>

#include <cerrno>

int tty_apply_custom_speed(int, uint32_t) { return ENOTSUP; }
void ask_low_latency(int, SerialLatency&) {}
void restore_latency(int, const SerialLatency&) {}
bool on_pseudo_terminal_file_system(int) { return false; }

bool pseudo_terminal_master(int fd) { return ::ptsname(fd) != nullptr; }

int pseudo_terminal_slave_path(int master_fd, std::string& path)
{
    const char* name = ::ptsname(master_fd);
    if (!name)
        return -errno;
    path = name;
    return 0;
}

int keep_others_from_opening(int) { return -ENOTSUP; }

void let_others_open(int) {}

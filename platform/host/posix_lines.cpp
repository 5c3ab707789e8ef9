// The lines' host calls through POSIX.1-2008 alone (os_lines.h): compiled
// as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/host/os_lines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

// Answers terminal questions through plain POSIX calls; requests it has no call for return
// -ENOTSUP or do nothing.
int tty_apply_custom_speed(int, uint32_t) { return -ENOTSUP; }
void ask_low_latency(int, SerialLatency&) {}
void restore_latency(int, const SerialLatency&) {}
bool on_pseudo_terminal_file_system(int fd)
{
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0)
        return false;
    std::string_view path(name);
    // "/dev/ttys004" passes on the '0' at index 9; a bare "/dev/ttys" fails the size test before
    // path[9] is read.
    return path.starts_with("/dev/pts/") ||
           (path.starts_with("/dev/ttys") && path.size() > 9 && path[9] >= '0' && path[9] <= '9');
}

bool pseudo_terminal_master(int fd) { return ::ptsname(fd) != nullptr; }

int pseudo_terminal_slave_path(int master_fd, std::string& path)
{
    const char* name = ::ptsname(master_fd);
    if (!name)
        return -errno;
    // Copied at once, since a later ptsname call may overwrite its buffer.
    path = name;
    return 0;
}

// F_SETLK fails at once instead of waiting. The lock is the process's: closing any of its
// descriptors for this terminal drops it.
int lock_whole_terminal(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET; // start 0, length 0: the whole terminal
    int result;
    do
        result = ::fcntl(fd, F_SETLK, &whole);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

int keep_others_from_opening(int) { return -ENOTSUP; }

void let_others_open(int) {}

// kobc's local-file calls through POSIX.1-2008 alone (os_local_files.h):
// compiled as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "kobc/os_local_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

int open_unnamed_file(const char*) { return -ENOTSUP; }

int name_unnamed_file(int, const char*) { return -ENOTSUP; }

int make_private_temporary(char* pattern)
{
    int fd = ::mkstemp(pattern);
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        int error = errno;
        ::close(fd);
        ::unlink(pattern);
        errno = error;
        return -1;
    }
    return fd;
}

// kobc's unnamed files through POSIX.1-2008 alone (os_local_files.h), which
// has none: compiled as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "kobc/os_local_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

LocalFileHandle open_unnamed_file(const char*) { return -ENOTSUP; }

int name_unnamed_file(LocalFileHandle, const char*) { return -ENOTSUP; }

// mkstemp, then closed on exec.
LocalFileHandle make_private_temporary(char* pattern)
{
    int fd = ::mkstemp(pattern);
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        int error = errno;
        ::close(fd);
        ::unlink(pattern);
        return -error;
    }
    return fd >= 0 ? fd : -errno;
}

// kobc's local-file calls through Linux's own (os_local_files.h).
#include "kobc/os_local_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int open_unnamed_file(const char* directory)
{
    // The mode a new file gets is set at the end; nobody else may open it before.
    int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : -errno;
}

// The link needs CAP_DAC_READ_SEARCH through the descriptor itself, or /proc.
int name_unnamed_file(int fd, const char* name)
{
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return -EEXIST;
    std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, through_proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

int make_private_temporary(char* pattern) { return ::mkostemp(pattern, O_CLOEXEC); }

// kobc's unnamed files through Linux's own calls (os_local_files.h).
#include "kobc/os_local_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

LocalFileHandle open_unnamed_file(const char* directory)
{
    // The mode a new file gets is set at the end; nobody else may open it before.
    int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : -errno;
}

// The link needs CAP_DAC_READ_SEARCH through the descriptor itself, or /proc.
int name_unnamed_file(LocalFileHandle handle, const char* name)
{
    int fd = static_cast<int>(handle);
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return -EEXIST;
    std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, through_proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

LocalFileHandle make_private_temporary(char* pattern)
{
    int fd = ::mkostemp(pattern, O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

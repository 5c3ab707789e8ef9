// The virtual DOS's host calls through POSIX.1-2008 alone (os_files.h):
// compiled as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/dos/os_files.h"
#include "platform/dos/unix_open_flags.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#ifdef DT_UNKNOWN // a POSIX extension: a record may have no type
namespace {

// The type a directory record gives its entry (d_type).
ListedType listed_type(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return ListedType::file;
    case DT_DIR:
        return ListedType::directory;
    case DT_LNK:
        return ListedType::link;
    case DT_UNKNOWN:
        return ListedType::unknown;
    default:
        return ListedType::other;
    }
}

} // namespace
#endif

const int unix_name_only_flags = O_RDONLY | O_NONBLOCK;
const bool unix_name_only_takes_noctty = true;

int open_walk_step(int directory_fd, const char* name, std::string& link_text)
{
    // Without O_PATH a step opens what it names, and opening a device may
    // act on it (a modem's DTR, a watchdog): a step looks first and opens
    // only files and directories. What is swapped in between is opened as
    // the next step finds it, no more than for reading and never as a
    // controlling terminal.
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    if (!S_ISLNK(status.st_mode) && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return -ENXIO;
    int step_flags = unix_open_flags(host_open::name_only | host_open::no_follow);
    int fd = S_ISLNK(status.st_mode) ? -1 : ::openat(directory_fd, name, step_flags);
    if (fd >= 0)
        return fd;
    if (!S_ISLNK(status.st_mode) && errno != ELOOP)
        return -errno;
    // A link by that name: its text, read by the name, for the walk to
    // follow. Swapped for another entry in between, it is read as that
    // one's, and the walk confines whatever it says all the same.
    char text[PATH_MAX];
    ssize_t length = ::readlinkat(directory_fd, name, text, sizeof text - 1);
    if (length < 0)
        return errno == EINVAL ? -EAGAIN : -errno; // no link any more: the caller may try again
    link_text.assign(text, static_cast<size_t>(length));
    return -ELOOP;
}

int open_confined_by_kernel(int, const char*, int, uint32_t) { return -ENOSYS; }

bool pseudo_file_system(int) { return false; }

std::string descriptor_path(int) { return {}; }

bool descriptor_paths_work() { return false; }

std::string kernel_path_of(int) { return {}; }

struct DirectoryEntries::Reader {
    DIR* stream = nullptr;
    int error = 0; // -errno of a stream that could not be opened
    ~Reader()
    {
        if (stream)
            ::closedir(stream);
    }
};

DirectoryEntries::DirectoryEntries(int directory_fd) : reader_(new Reader)
{
    // The stream takes the descriptor it reads: it gets a copy of its own.
    int copy = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
    reader_->stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!reader_->stream) {
        reader_->error = -errno;
        if (copy >= 0)
            ::close(copy);
    }
}

DirectoryEntries::~DirectoryEntries() { delete reader_; }

int DirectoryEntries::next(std::string_view& name, ListedType& type)
{
    if (!reader_->stream)
        return reader_->error;
    errno = 0;
    const struct dirent* found = ::readdir(reader_->stream);
    if (!found)
        return errno == 0 ? 0 : -errno;
    name = found->d_name;
#ifdef DT_UNKNOWN
    type = listed_type(found->d_type);
#else
    type = ListedType::unknown; // a record without a type: the caller asks the entry
#endif
    return 1;
}

int entry_birth(int directory_fd, const char* name, EntryBirth& birth)
{
    birth = {};
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    birth.inode_known = true;
    birth.inode = static_cast<uint64_t>(status.st_ino);
    return 0;
}

int rename_without_replace(int, const char*, int, const char*) { return -EINVAL; }

std::vector<HostMount> host_mounts() { return {}; }

void give_back_freed_memory() {}

ssize_t get_attribute_of_descriptor(int, const char*, void*, size_t) { return -ENOTSUP; }
ssize_t get_attribute_of_path(const char*, const char*, void*, size_t) { return -ENOTSUP; }
ssize_t get_attribute_of_link(const char*, const char*, void*, size_t) { return -ENOTSUP; }
int set_attribute_of_descriptor(int, const char*, const void*, size_t) { return -ENOTSUP; }
int set_attribute_of_path(const char*, const char*, const void*, size_t) { return -ENOTSUP; }

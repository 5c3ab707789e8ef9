// The virtual DOS's thin host calls through POSIX (os_files.h), for the
// Linux and the POSIX build alike.
#include "platform/dos/os_files.h"
#include "platform/dos/unix_open_flags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// A result of a call that answers -1 and sets errno, as this seam answers.
int result_of(int result) { return result < 0 ? -errno : result; }

HostKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return HostKind::file;
    if (S_ISDIR(mode))
        return HostKind::directory;
    if (S_ISLNK(mode))
        return HostKind::link;
    // Devices, pipes and sockets.
    return HostKind::other;
}

HostTime host_time(const timespec& time) { return {int64_t{time.tv_sec}, static_cast<int32_t>(time.tv_nsec)}; }

} // namespace

int unix_open_flags(int flags)
{
    static constexpr int access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
    bool name_only = (flags & host_open::name_only) != 0;
    // With name_only the access bits are ignored: the backend's flags stand in for them.
    int host = name_only ? unix_name_only_flags : access[flags & host_open::access];
    host |= O_CLOEXEC;
    if (!name_only || unix_name_only_takes_noctty)
        host |= O_NOCTTY;
    if (flags & host_open::create)
        host |= O_CREAT;
    if (flags & host_open::exclusive)
        host |= O_EXCL;
    if (flags & host_open::directory)
        host |= O_DIRECTORY;
    if (flags & host_open::no_follow)
        host |= O_NOFOLLOW;
    if (flags & host_open::nonblocking)
        host |= O_NONBLOCK;
    return host;
}

EntryStatus entry_status_of(const struct stat& status)
{
    EntryStatus entry;
    entry.kind = kind_of_mode(status.st_mode);
    // A negative size would turn into a huge one when cast to unsigned.
    entry.size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    entry.modified = host_time(status.st_mtim);
    entry.changed = host_time(status.st_ctim);
    entry.device = static_cast<uint64_t>(status.st_dev);
    entry.inode = static_cast<uint64_t>(status.st_ino);
    entry.links = static_cast<uint64_t>(status.st_nlink);
    // Drops the file type, which `kind` already tells: 0100644 becomes 0644.
    entry.permissions = static_cast<uint32_t>(status.st_mode & 07777);
    return entry;
}

int open_at(int directory_fd, const char* name, int flags, uint32_t mode)
{
    // The mode counts only when the flags create a file, and the umask then takes bits off it:
    // 0666 under 022 makes 0644.
    return result_of(::openat(directory_fd, name, unix_open_flags(flags), static_cast<mode_t>(mode)));
}

// No mode is passed, so `flags` must not hold host_open::create.
int open_path(const char* path, int flags) { return result_of(::open(path, unix_open_flags(flags))); }

// The copy shares the file position and the status flags with `fd`, but is closed on its own.
int duplicate_descriptor(int fd) { return result_of(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

int close_descriptor(int fd)
{
    // After EINTR the descriptor is gone on Linux and unspecified by POSIX:
    // it is never closed twice, and the interruption is no failure.
    if (::close(fd) == 0 || errno == EINTR)
        return 0;
    return -errno;
}

int set_blocking(int fd)
{
    // The present flags are read first so that the others, such as O_APPEND, survive. They belong
    // to the open file, so duplicates of `fd` change with it.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -errno;
    return result_of(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

int status_of(int fd, EntryStatus& status)
{
    struct stat host {};
    if (::fstat(fd, &host) != 0)
        return -errno;
    // Written on success only; after an error the caller's record is as it was.
    status = entry_status_of(host);
    return 0;
}

int status_at(int directory_fd, const char* name, EntryStatus& status)
{
    struct stat host {};
    // A link is described itself, not its target, so a dangling one still has a status.
    if (::fstatat(directory_fd, name, &host, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    status = entry_status_of(host);
    return 0;
}

int real_directory_path(const char* path, std::string& real)
{
    char resolved[PATH_MAX];
    if (!::realpath(path, resolved))
        return -errno;
    // realpath resolves files as well, so what it found must still be shown to be a directory.
    struct stat status {};
    if (::stat(resolved, &status) != 0)
        return -errno;
    if (!S_ISDIR(status.st_mode))
        return -ENOTDIR;
    real = resolved;
    return 0;
}

HostTime file_clock_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The same clock base as st_mtim, so the answer can be compared with a file's times.
    return host_time(now);
}

int process_directory(std::string& path)
{
    // Without a buffer the C library allocates one to fit the path, hence the free below.
    char* here = ::getcwd(nullptr, 0);
    if (!here)
        return -errno;
    path = here;
    std::free(here);
    return 0;
}

ssize_t read_some(int fd, void* buffer, size_t size)
{
    // Only an interruption is tried again. Fewer bytes than asked for are answered as they are,
    // and 0 is the end of the file.
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got >= 0 ? got : -errno;
    }
}

ssize_t write_some(int fd, const void* buffer, size_t size)
{
    // A short write is not completed here: VirtualDos::write goes on with the rest.
    for (;;) {
        ssize_t written = ::write(fd, buffer, size);
        if (written >= 0 || errno != EINTR)
            return written >= 0 ? written : -errno;
    }
}

int64_t present_position(int fd)
{
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    // A pipe has no position and answers -ESPIPE.
    return position >= 0 ? int64_t{position} : -errno;
}

int64_t move_position(int fd, int64_t position)
{
    // A position past the end is allowed and does not lengthen the file by itself.
    off_t moved = ::lseek(fd, static_cast<off_t>(position), SEEK_SET);
    return moved >= 0 ? int64_t{moved} : -errno;
}

// The file position stays where it is; a file made longer reads as zeros in the new part.
int set_length(int fd, int64_t length) { return result_of(::ftruncate(fd, static_cast<off_t>(length))); }

int set_modified_time(int fd, int64_t seconds)
{
    // The first time is the last access, left alone; the second is the modification, set to a
    // whole second.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return result_of(::futimens(fd, times));
}

// Answers -EINVAL where the descriptor cannot be synced, which commit_directory and
// VirtualDos::close count as success.
int commit_to_storage(int fd) { return result_of(::fsync(fd)); }

int set_permissions(int fd, uint32_t permissions) { return result_of(::fchmod(fd, static_cast<mode_t>(permissions))); }

int set_permissions_of_path(const char* path, uint32_t permissions)
{
    // chmod follows links, so a /proc path of a descriptor reaches the entry that the descriptor
    // holds.
    return result_of(::chmod(path, static_cast<mode_t>(permissions)));
}

uint32_t creation_mask()
{
    // The mask can only be read by setting it. It is 0 for the whole process until the next call
    // puts it back, so no other thread may create files meanwhile.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<uint32_t>(mask);
}

int rename_at(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name)
{
    // An existing file at `to_name` is replaced without an error, which is why rename_no_replace
    // looks for one first.
    return result_of(::renameat(from_directory_fd, from_name, to_directory_fd, to_name));
}

// Without AT_REMOVEDIR a directory is refused, and a link is removed itself, not its target.
int remove_file_at(int directory_fd, const char* name) { return result_of(::unlinkat(directory_fd, name, 0)); }

int space_of(int fd, SpaceOnDisk& space)
{
    struct statvfs host {};
    if (::fstatvfs(fd, &host) != 0)
        return -errno;
    // Block counts are in units of f_frsize; f_bsize stands in where that is 0. 1000 blocks of
    // 4096 make 4096000 bytes.
    uint64_t unit = host.f_frsize ? host.f_frsize : host.f_bsize;
    space.total = uint64_t{host.f_blocks} * unit;
    // f_bavail leaves out the blocks reserved for privileged users, so this can be less than what
    // is free.
    space.available = uint64_t{host.f_bavail} * unit;
    return 0;
}

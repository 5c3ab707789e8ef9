// kobc's host-file calls through POSIX.1-2008 (os_local_files.h), for the
// Linux and POSIX builds alike: compiled as POSIX.1-2008 on both
// (cmake/kob_platform.cmake), so a call beyond it fails the build.
#include "kobc/os_local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// A handle is wide enough for a Windows HANDLE, but here each valid one began as an int
// descriptor, so narrowing it loses nothing.
int fd_of(LocalFileHandle handle) { return static_cast<int>(handle); }

// For calls that return 0 on success, not a count or a descriptor. It must wrap the call directly,
// since anything run in between could overwrite errno.
int answer(int result) { return result == 0 ? 0 : -errno; }

LocalKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return LocalKind::regular;
    if (S_ISDIR(mode))
        return LocalKind::directory;
    // stat describes what a link leads to, so a link shows up as one only through lstat.
    if (S_ISLNK(mode))
        return LocalKind::link;
    return LocalKind::other;
}

void take_status(const struct stat& from, LocalStatus& status)
{
    status.kind = kind_of(from.st_mode);
    status.size = static_cast<std::uint64_t>(from.st_size);
    status.modified_seconds = from.st_mtim.tv_sec;
    status.modified_nanoseconds = from.st_mtim.tv_nsec;
    // futimens can set the modification date but not this one, so it still tells up_to_date when a
    // copy was really written after the copy was given its source's date.
    status.changed_seconds = from.st_ctim.tv_sec;
    status.changed_nanoseconds = from.st_ctim.tv_nsec;
    // The file type bits go, setuid, setgid and sticky stay: 0100644 becomes 0644.
    status.permissions = static_cast<unsigned>(from.st_mode & 07777);
}
} // namespace

bool is_local_separator(char c) { return c == '/'; }

LocalFileHandle open_local_file(const std::string& path, LocalOpen how)
{
    int flags = O_CLOEXEC;
    if (how == LocalOpen::read)
        flags |= O_RDONLY;
    else if (how == LocalOpen::update)
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
    else
        flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    // The mode counts only when O_CREAT makes the file; one already there keeps its own.
    int fd = ::open(path.c_str(), flags, 0600);
    return fd >= 0 ? fd : -errno;
}

LocalFileHandle local_standard_output() { return STDOUT_FILENO; }

void close_local_file(LocalFileHandle handle) { ::close(fd_of(handle)); }

long long read_local_file(LocalFileHandle handle, void* buffer, std::size_t count)
{
    // The stop signals are caught without SA_RESTART, so a read that waits can end with EINTR and
    // nothing read. It is tried again here; noticing the stop flag is left to the callers.
    for (;;) {
        ssize_t got = ::read(fd_of(handle), buffer, count);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -errno;
    }
}

long long read_local_file_at(LocalFileHandle handle, void* buffer, std::size_t count, std::uint64_t offset)
{
    for (;;) {
        ssize_t got = ::pread(fd_of(handle), buffer, count, static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -errno;
    }
}

int write_local_file(LocalFileHandle handle, const void* data, std::size_t count)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // write may take less than it is given: if 60 of 100 bytes go out, the next pass sends the 40
    // from bytes + 60. After an error, what earlier passes wrote stays in the file.
    while (done < count) {
        ssize_t written = ::write(fd_of(handle), bytes + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -errno;
        done += static_cast<size_t>(written);
    }
    return 0;
}

int seek_local_file(LocalFileHandle handle, std::uint64_t offset)
{
    off_t at = ::lseek(fd_of(handle), static_cast<off_t>(offset), SEEK_SET);
    if (at < 0)
        return -errno;
    // Where off_t has 32 bits, the cast can cut an offset short: 4 GiB + 10 would land at 10,
    // which lseek reports as success. Comparing the position with the offset turns that into -EIO.
    return static_cast<std::uint64_t>(at) == offset ? 0 : -EIO;
}

int truncate_local_file(LocalFileHandle handle, std::uint64_t length)
{
    return answer(::ftruncate(fd_of(handle), static_cast<off_t>(length)));
}

int flush_local_file(LocalFileHandle handle) { return answer(::fsync(fd_of(handle))); }

int local_file_status(LocalFileHandle handle, LocalStatus& status)
{
    struct stat there {};
    if (::fstat(fd_of(handle), &there) != 0)
        return -errno;
    take_status(there, status);
    return 0;
}

int local_path_status(const std::string& path, LocalFollow follow, LocalStatus& status)
{
    struct stat there {};
    // For a link whose target is gone, stat fails with ENOENT while lstat still describes the
    // link.
    int result = follow == LocalFollow::target ? ::stat(path.c_str(), &there) : ::lstat(path.c_str(), &there);
    if (result != 0)
        return -errno;
    take_status(there, status);
    return 0;
}

int date_local_file(LocalFileHandle handle, std::int64_t seconds, long nanoseconds)
{
    timespec times[2] = {};
    // The access date comes first, the modification date second. Without UTIME_OMIT the zeroed
    // first entry would set the access date to 1970.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    return answer(::futimens(fd_of(handle), times));
}

int give_local_permissions(LocalFileHandle handle, unsigned permissions)
{
    return answer(::fchmod(fd_of(handle), static_cast<mode_t>(permissions)));
}

unsigned new_local_file_permissions()
{
    // The mask can only be read by setting another, and it belongs to the whole process, so the
    // old one goes back at once. A mask of 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~static_cast<unsigned>(mask);
}

// POSIX has no rename that refuses a taken name: a link does, and the old
// name goes after it.
int rename_local_file(const std::string& from, const std::string& to, LocalReplace replace)
{
    if (replace == LocalReplace::yes)
        return answer(::rename(from.c_str(), to.c_str()));
    if (::link(from.c_str(), to.c_str()) != 0)
        return -errno;
    // Both names lead to the file by now; if the old one cannot be removed, the error is answered
    // and `to` stays.
    return answer(::unlink(from.c_str()));
}

int remove_local_file(const std::string& path) { return answer(::unlink(path.c_str())); }

int make_local_folder(const std::string& path) { return answer(::mkdir(path.c_str(), 0777)); }

int remove_local_folder(const std::string& path) { return answer(::rmdir(path.c_str())); }

int sync_local_folder(const std::string& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int synced = ::fsync(fd);
    // Kept before close, which may change errno.
    int error = errno;
    ::close(fd);
    // A file system that cannot sync a folder (EINVAL) keeps its entries
    // its own way; there is nothing more to ask of it.
    return synced == 0 || error == EINVAL ? 0 : -error;
}

int list_local_folder(const std::string& folder, std::vector<LocalEntry>& entries)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return -errno;
    std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (;;) {
        // readdir answers null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call; the lstat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat there {};
        // An entry that lstat cannot reach, such as one removed meanwhile, is still listed, as
        // `other`.
        LocalKind kind = ::lstat((prefix + name).c_str(), &there) == 0 ? kind_of(there.st_mode) : LocalKind::other;
        entries.push_back({name, kind});
    }
    int error = errno;
    ::closedir(listing);
    // 0 when the end was reached. After an error, the entries found so far stay in `entries`,
    // which is added to and never cleared here.
    return -error;
}

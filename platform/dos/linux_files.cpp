// The virtual DOS's host calls through Linux's own (os_files.h).
#include "platform/dos/os_files.h"
#include "platform/dos/unix_open_flags.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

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
    // FIFOs, sockets and devices end here; an entry whose record gives no type stays apart as
    // unknown.
    default:
        return ListedType::other;
    }
}

// A result of a call that answers -1 and sets errno, as this seam answers.
int result_of(int result) { return result < 0 ? -errno : result; }

constexpr int rename_retries = 8; // openat2 answers EAGAIN when a rename raced a "..": try again
constexpr size_t read_buffer_size = 32768; // getdents64 records, as readdir's own buffer

// Where the file system has no extended attributes, it says EOPNOTSUPP;
// ENOTSUP is the one name this seam gives it.
ssize_t attribute_result(ssize_t result)
{
    // Zero is a success too: an empty attribute's size, or the answer of a set that worked.
    if (result >= 0)
        return result;
    return errno == EOPNOTSUPP ? -ENOTSUP : -errno;
}

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bounds check lets a backslash near the end of the field, with fewer than three
        // digits after it, pass through as it stands.
        auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // Three bits a digit: "\040" gives 0 << 6 | 4 << 3 | 0 = 32, a blank.
            text.push_back(static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 | (field[i + 3] - '0')));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
            continue;
        }
        text.push_back(field[i]);
    }
    return text;
}

} // namespace

const int unix_name_only_flags = O_PATH;
// O_PATH goes only with O_CLOEXEC, O_DIRECTORY and O_NOFOLLOW: openat2 answers EINVAL for another
// flag beside it, where openat ignores it.
const bool unix_name_only_takes_noctty = false;

int open_walk_step(int directory_fd, const char* name, std::string& link_text)
{
    // With O_PATH, O_NOFOLLOW does not fail on a link but opens the link itself, so the status
    // below has to tell whether it is one.
    int fd = ::openat(directory_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Kept before the close, which may set errno itself.
        int error = errno;
        ::close(fd);
        return -error;
    }
    if (!S_ISLNK(status.st_mode))
        return fd;
    // The link the step opened, whatever has its name by now.
    char text[PATH_MAX];
    // An empty name reads the link that the descriptor holds. Reading by name again could meet
    // another entry, renamed into its place since the open.
    ssize_t length = ::readlinkat(fd, "", text, sizeof text - 1);
    int error = errno;
    ::close(fd);
    if (length < 0)
        return -error;
    link_text.assign(text, static_cast<size_t>(length));
    // The descriptor is closed by now: the caller gets the text alone and has nothing to close.
    return -ELOOP;
}

int open_confined_by_kernel(int directory_fd, const char* path, int flags, uint32_t mode)
{
    // Zeroed first, since openat2 refuses bits it does not know.
    open_how how{};
    how.flags = static_cast<uint64_t>(unix_open_flags(flags));
    // Unlike openat, openat2 answers EINVAL for a mode without a flag that creates, so it is
    // passed on only with create.
    how.mode = (flags & host_open::create) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, directory_fd, path, &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // Attempts 0 to 7 try again after EAGAIN, so the ninth EAGAIN in a row goes to the caller.
        // EINTR is retried without a limit, but counts as an attempt.
        if (errno == EINTR || (errno == EAGAIN && attempt < rename_retries))
            continue;
        return -errno;
    }
}

bool pseudo_file_system(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case 0x19800202: // mqueue
        return true;
    default:
        return false;
    }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool descriptor_paths_work()
{
    // Asked once and kept for the life of the process, so a /proc mounted later goes unnoticed.
    static const bool work = ::access("/proc/self/fd", X_OK) == 0;
    return work;
}

std::string kernel_path_of(int fd)
{
    char path[PATH_MAX];
    ssize_t length = ::readlink(descriptor_path(fd).c_str(), path, sizeof path - 1);
    // What has no path, such as a pipe ("pipe:[N]"), reads as text without a leading slash.
    // readlink adds no NUL, so the length alone bounds the text.
    if (length <= 0 || path[0] != '/')
        return {};
    return std::string(path, static_cast<size_t>(length));
}

// The records from `at` to `filled` are still to be handed out; both start at 0, so the first call
// of next reads a batch.
struct DirectoryEntries::Reader {
    int fd;
    std::vector<char> buffer = std::vector<char>(read_buffer_size); // a batch of records
    size_t filled = 0;
    size_t at = 0;
};

DirectoryEntries::DirectoryEntries(int directory_fd) : reader_(new Reader{directory_fd}) {}

DirectoryEntries::~DirectoryEntries() { delete reader_; }

int DirectoryEntries::next(std::string_view& name, ListedType& type)
{
    Reader& reader = *reader_;
    // The kernel writes whole records only, so `at` lands exactly on `filled` after the last one.
    // At the end neither changes, and a further call asks the kernel again.
    while (reader.at >= reader.filled) {
        ssize_t got = ::getdents64(reader.fd, reader.buffer.data(), reader.buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -errno;
        if (got == 0)
            return 0;
        reader.filled = static_cast<size_t>(got);
        reader.at = 0;
    }
    const auto* found = reinterpret_cast<const dirent64*>(reader.buffer.data() + reader.at);
    // The record's own length counts the padding after the name, so the next record starts right
    // there.
    reader.at += found->d_reclen;
    // Points into the buffer, which the next batch overwrites: a caller that keeps the name must
    // copy it.
    name = found->d_name;
    type = listed_type(found->d_type);
    return 1;
}

int entry_birth(int directory_fd, const char* name, EntryBirth& birth)
{
    birth = {};
    struct statx status {};
    if (::statx(directory_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &status) != 0)
        return -errno;
    // The mask tells which fields the file system filled in. A missing birth time is therefore no
    // error: the answer is 0 with birth_known false.
    if (status.stx_mask & STATX_INO) {
        birth.inode_known = true;
        birth.inode = status.stx_ino;
    }
    if (status.stx_mask & STATX_BTIME) {
        birth.birth_known = true;
        birth.birth_ns = int64_t{status.stx_btime.tv_sec} * 1'000'000'000 + status.stx_btime.tv_nsec;
    }
    return 0;
}

int rename_without_replace(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name)
{
    // The kernel checks and renames in one step, so no entry can take the new name in between.
    return result_of(::renameat2(from_directory_fd, from_name, to_directory_fd, to_name, RENAME_NOREPLACE));
}

std::vector<HostMount> host_mounts()
{
    std::vector<HostMount> mounts;
    std::FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (!file)
        return mounts;
    char root[PATH_MAX * 4];
    char point[PATH_MAX * 4];
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char line[PATH_MAX * 8 + 256];
    while (std::fgets(line, sizeof line, file)) {
        // The mount's and its parent's ids are skipped: "25 1 8:2 / /home rw" gives device 8:2,
        // root "/" and point "/home". Blanks inside a path are still escaped here, so the fields
        // must be split before they are unescaped. A line without all four values is passed over.
        if (std::sscanf(line, "%*u %*u %u:%u %s %s", &major_number, &minor_number, root, point) == 4)
            mounts.push_back(
                {static_cast<uint64_t>(makedev(major_number, minor_number)), unescaped(root), unescaped(point)});
    }
    std::fclose(file);
    return mounts;
}

void give_back_freed_memory() { ::malloc_trim(0); }

ssize_t get_attribute_of_descriptor(int fd, const char* name, void* value, size_t size)
{
    return attribute_result(::fgetxattr(fd, name, value, size));
}

ssize_t get_attribute_of_path(const char* path, const char* name, void* value, size_t size)
{
    return attribute_result(::getxattr(path, name, value, size));
}

ssize_t get_attribute_of_link(const char* path, const char* name, void* value, size_t size)
{
    return attribute_result(::lgetxattr(path, name, value, size));
}

int set_attribute_of_descriptor(int fd, const char* name, const void* value, size_t size)
{
    // Flags 0 make the attribute or replace the one there. The result is 0 or a small negative
    // number, so it fits an int.
    return static_cast<int>(attribute_result(::fsetxattr(fd, name, value, size, 0)));
}

int set_attribute_of_path(const char* path, const char* name, const void* value, size_t size)
{
    return static_cast<int>(attribute_result(::setxattr(path, name, value, size, 0)));
}

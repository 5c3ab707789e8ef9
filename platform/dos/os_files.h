#pragma once
// The virtual DOS's host calls that POSIX.1-2008 does not have, behind one
// seam with a backend per host (cmake/kob_platform.cmake):
// linux_files.cpp through the Linux calls, posix_files.cpp through POSIX
// alone. What each promises and what the POSIX backend answers instead:
// - a descriptor that only names an entry (O_PATH; POSIX: the entry opened
//   for reading, which needs the right to read it) and one step of the
//   confinement walk (O_PATH with O_NOFOLLOW and readlinkat(fd, "");
//   POSIX: openat with O_NOFOLLOW, and readlinkat on the name when that
//   finds a link);
// - the kernel's confined open (openat2 with RESOLVE_BENEATH |
//   RESOLVE_NO_MAGICLINKS; POSIX: -ENOSYS, so the caller walks the names);
// - the magic numbers of the kernel's pseudo file systems (POSIX: none
//   known);
// - the /proc/self/fd paths of descriptors and the kernel's path of one
//   (POSIX: none, so the entry itself is opened where a path would do);
// - directory reading in large batches (getdents64; POSIX: readdir);
// - birth times (statx; POSIX: the inode alone);
// - the rename that never replaces (renameat2 RENAME_NOREPLACE; POSIX:
//   -EINVAL, so the caller looks first);
// - the mount table (/proc/self/mountinfo; POSIX: none known);
// - the heap's trim (malloc_trim; POSIX: nothing given back);
// - the extended attributes (POSIX: -ENOTSUP).
// Every other call of platform/dos is POSIX.1-2008. Functions answer a
// value or -errno.

#include <sys/types.h>

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The flags of an open that only names what it opens, for fstat, the *at
// calls and fstatfs: O_PATH on Linux, which needs no right to read and
// opens no device. POSIX has no such flag: there the entry is opened for
// reading, without blocking (a FIFO) and as no controlling terminal.
extern const int name_only_open;
// `flags` with what every open beneath a served directory adds: O_CLOEXEC,
// and O_NOCTTY where the open is not O_PATH (openat2 refuses it there).
[[nodiscard]] int confined_open_flags(int flags);
// One step of the confinement walk: opens `name` in `directory_fd` as
// name_only_open without following it. A descriptor of what is no link;
// -ELOOP with the link's text in `link_text` where `name` is a link;
// -ENXIO for an entry that is no file, directory or link where the host
// cannot name it without opening it (POSIX: opening a device may act on
// it); or -errno.
[[nodiscard]] int open_walk_step(int directory_fd, const char* name, std::string& link_text);

// Opens `path` beneath the directory `directory_fd` in one step of the
// kernel that refuses to leave it, by ".." or by any link, and follows no
// magic link (/proc/self/fd/N). A descriptor or -errno: -EXDEV for a link
// that leaves or any absolute one, -ENOSYS where the kernel has no such
// call, -EPERM where a sandbox forbids it.
[[nodiscard]] int open_confined_by_kernel(int directory_fd, const char* path, int flags, mode_t mode);

// True for the kernel's own file systems: proc, sys, debugfs and the like.
[[nodiscard]] bool pseudo_file_system(int fd);

// The path through which a path-taking call (getxattr, chmod) reaches what
// `fd` holds, O_PATH descriptors included: /proc/self/fd/N.
[[nodiscard]] std::string descriptor_path(int fd);
// Whether such paths lead anywhere: false where /proc is not mounted (some
// containers), where the entry itself must be opened instead.
[[nodiscard]] bool descriptor_paths_work();
// The host's own absolute path of what `fd` holds, as the kernel names it;
// empty where it cannot tell.
[[nodiscard]] std::string kernel_path_of(int fd);

// What a directory's own record says an entry is, before anyone asks the
// entry itself: unknown where the file system does not say.
enum class ListedType : uint8_t { unknown, file, directory, link, other };

// The entries of an open directory, "." and ".." included, from the
// descriptor's present position on. The descriptor stays the caller's.
class DirectoryEntries {
public:
    explicit DirectoryEntries(int directory_fd);
    ~DirectoryEntries();
    DirectoryEntries(const DirectoryEntries&) = delete;
    DirectoryEntries& operator=(const DirectoryEntries&) = delete;

    // 1 with the next entry's name (NUL-terminated, valid until the next
    // call) and type, 0 after the last, or -errno.
    [[nodiscard]] int next(std::string_view& name, ListedType& type);

private:
    int fd_;
    std::vector<char> buffer_; // a batch of records
    size_t filled_ = 0;
    size_t at_ = 0;
    DIR* stream_ = nullptr; // where the records come through readdir
    int error_ = 0;         // -errno of a stream that could not be opened
};

// How old an entry is, as far as the file system tells.
struct EntryBirth {
    bool birth_known = false;
    int64_t birth_ns = 0; // since the epoch
    bool inode_known = false;
    uint64_t inode = 0;
};
// The birth time and inode of `name` in `directory_fd`, its own entry where
// it is a link: 0 or -errno.
[[nodiscard]] int entry_birth(int directory_fd, const char* name, EntryBirth& birth);

// Renames without replacing an entry that has the new name: 0 or -errno
// (-EEXIST when there is one, -EINVAL where the file system or the kernel
// cannot promise it, and the caller must look first).
[[nodiscard]] int rename_without_replace(int from_directory_fd, const char* from_name, int to_directory_fd,
                                         const char* to_name);

// A mount that this process sees: which file system, which of its
// directories the mount shows, and where.
struct HostMount {
    dev_t device = 0;
    std::string root;  // the directory of the file system it shows
    std::string point; // where it shows it
};
// Every mount of this process's mount table; none where it cannot be read.
[[nodiscard]] std::vector<HostMount> host_mounts();

// Gives the heap's free pages back to the system (glibc keeps them for
// the next allocation; a listing of thousands of names leaves hundreds of
// kilobytes of them).
void give_back_freed_memory();

// The extended attribute `name` of the entry `fd` holds (opened for
// reading or writing, not O_PATH), of the entry at `path` after its links,
// or of the link at `path` itself. Its size or -errno; -ENOTSUP where the
// file system keeps no extended attributes.
[[nodiscard]] ssize_t get_attribute_of_descriptor(int fd, const char* name, void* value, size_t size);
[[nodiscard]] ssize_t get_attribute_of_path(const char* path, const char* name, void* value, size_t size);
[[nodiscard]] ssize_t get_attribute_of_link(const char* path, const char* name, void* value, size_t size);
// Sets it: 0 or -errno, -ENOTSUP as above.
[[nodiscard]] int set_attribute_of_descriptor(int fd, const char* name, const void* value, size_t size);
[[nodiscard]] int set_attribute_of_path(const char* path, const char* name, const void* value, size_t size);

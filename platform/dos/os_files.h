#pragma once
// Every host file call of the virtual DOS, behind one seam with a backend
// per host (cmake/kob_platform.cmake). The calls every host has in some
// form (open, status, read, write, rename, remove, free space, ...) come
// first: unix_files.cpp makes them of the POSIX calls for Linux and the
// POSIX build alike. Those POSIX.1-2008 does not have come after, in
// linux_files.cpp through the Linux calls and in posix_files.cpp through
// POSIX alone; windows_files.cpp keeps the whole seam over Windows handles
// (its head says how). What each of those beyond POSIX promises and what
// the POSIX backend answers instead:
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
// Descriptors are ints, owned by UniqueFd. Every function answers a value
// or -errno: no caller reads errno.

#include "platform/dos/entry_status.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What an open asks for: kob's own bits, the same on every host, which
// each backend makes its host's flags of. Every open is closed on exec
// and never makes a terminal the controlling one.
namespace host_open {
constexpr int read = 0;
constexpr int write = 1;
constexpr int read_write = 2;
constexpr int access = 3;         // the mask of the three above
constexpr int create = 0x04;      // made where missing
constexpr int exclusive = 0x08;   // with create: made, or -EEXIST
constexpr int directory = 0x10;   // a directory, or -ENOTDIR
constexpr int no_follow = 0x20;   // a link at the end is not followed: -ELOOP (name_only: the link itself)
constexpr int nonblocking = 0x40; // a FIFO swapped in for a file does not hold the open
// Only names what it opens, for status, the *at calls and the file
// system's kind: O_PATH on Linux, which needs no right to read and opens
// no device. POSIX has no such flag: there the entry is opened for
// reading, without blocking.
constexpr int name_only = 0x80;
constexpr int name_only_directory = name_only | directory; // the most usual of all
} // namespace host_open

// Opens `name` in `directory_fd` (or `path`, absolute or from the process's
// directory): a descriptor or -errno. `mode` is the new entry's
// permission bits, less the umask, where create makes one.
[[nodiscard]] int open_at(int directory_fd, const char* name, int flags, uint32_t mode = 0);
[[nodiscard]] int open_path(const char* path, int flags);
// A second descriptor of what `fd` holds, or -errno.
[[nodiscard]] int duplicate_descriptor(int fd);
// Closes `fd`: 0 or -errno (the descriptor is gone either way).
[[nodiscard]] int close_descriptor(int fd);
// Makes reads and writes through `fd` wait again (an open asked
// nonblocking): 0 or -errno.
[[nodiscard]] int set_blocking(int fd);

// The status of what `fd` holds, or of the entry `name` in `directory_fd`
// itself where it is a link: 0 or -errno.
[[nodiscard]] int status_of(int fd, EntryStatus& status);
[[nodiscard]] int status_at(int directory_fd, const char* name, EntryStatus& status);
// The absolute path of the directory `path` names, without links or a
// trailing separator: 0 or -errno (-ENOTDIR for no directory).
[[nodiscard]] int real_directory_path(const char* path, std::string& real);
// The time of the host's file clock now: the clock that stamps entries.
[[nodiscard]] HostTime file_clock_now();
// The process's present directory: 0 or -errno.
[[nodiscard]] int process_directory(std::string& path);

// Reads up to `size` bytes at the present position: how many (0 at the
// end) or -errno. Writes likewise: how many were taken, which may be
// fewer than `size`.
[[nodiscard]] ssize_t read_some(int fd, void* buffer, size_t size);
[[nodiscard]] ssize_t write_some(int fd, const void* buffer, size_t size);
// The present position, or the position moved to `position` from the
// start: the position or -errno.
[[nodiscard]] int64_t present_position(int fd);
[[nodiscard]] int64_t move_position(int fd, int64_t position);
// Makes the file `length` bytes long: 0 or -errno.
[[nodiscard]] int set_length(int fd, int64_t length);
// Sets the modification time (the access time stays): 0 or -errno.
[[nodiscard]] int set_modified_time(int fd, int64_t seconds);
// Commits the file, or the directory's names, to stable storage: 0 or
// -errno (-EINVAL or -EROFS where there is nothing that could be).
[[nodiscard]] int commit_to_storage(int fd);
// Gives the entry these permission bits (07777): 0 or -errno.
[[nodiscard]] int set_permissions(int fd, uint32_t permissions);
[[nodiscard]] int set_permissions_of_path(const char* path, uint32_t permissions);
// The permission bits a new file does not get.
[[nodiscard]] uint32_t creation_mask();

// Renames `from_name` in `from_directory_fd` to `to_name` in
// `to_directory_fd`, replacing what may have that name: 0 or -errno.
[[nodiscard]] int rename_at(int from_directory_fd, const char* from_name, int to_directory_fd, const char* to_name);
// Removes the file `name` in `directory_fd` (a link's own entry): 0 or -errno.
[[nodiscard]] int remove_file_at(int directory_fd, const char* name);

// The size and the room left to an unprivileged user of the file system
// that holds `fd`, in bytes: 0 or -errno.
struct SpaceOnDisk {
    uint64_t total = 0;
    uint64_t available = 0;
};
[[nodiscard]] int space_of(int fd, SpaceOnDisk& space);

// One step of the confinement walk: opens `name` in `directory_fd` as
// host_open::name_only without following it. A descriptor of what is no link;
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
[[nodiscard]] int open_confined_by_kernel(int directory_fd, const char* path, int flags, uint32_t mode);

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
    struct Reader;             // the backend's own
    Reader* reader_ = nullptr; // owned (no <memory> here: a POSIX backend's compile refuses it)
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
    uint64_t device = 0;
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

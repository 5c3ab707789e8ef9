#pragma once
// The Linux-only calls of the virtual DOS, behind one seam: the kernel's
// confined open (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), the
// file system magic numbers that mark the kernel's pseudo file systems, the
// /proc/self/fd paths of descriptors, directory reading in large batches
// (getdents64), birth times (statx), the rename that never replaces
// (renameat2), the mount table (/proc/self/mountinfo), the heap's trim
// (malloc_trim) and the extended attributes.
// The rest of platform/dos is plain POSIX. On another kernel each call
// answers as a Linux kernel or file system without it would: no confined
// open (-ENOSYS, so the caller walks the names itself), no pseudo file
// system known, no descriptor paths, readdir, no birth time, no no-replace
// rename (-EINVAL), no mount known, nothing trimmed, no extended
// attributes (-ENOTSUP).
// Functions answer a value or -errno.

#include <sys/types.h>

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    std::unique_ptr<char[]> buffer_; // a batch of records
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

#pragma once
// Every call kobc makes on host files, behind one seam with a backend per
// host (cmake/kob_platform.cmake): unix_local_files.cpp through POSIX.1-2008,
// shared by the Linux and POSIX builds, and windows_local_files.cpp through
// Win32's calls (tests/kobc holds what each must keep). Names are UTF-8 on
// every host ('/' parts them; Windows takes '\' too and speaks UTF-16 to
// the system). A call answers a value, or -errno where it fails (Windows'
// errors turned into the nearest errno), so a caller words a failure with
// std::strerror(-answer) wherever it runs.
//
// What kobc builds on these, and what each host must keep for it:
// - a file is written whole under a temporary name in its target's folder,
//   flushed to the disk (flush_local_file), then renamed into place at once
//   (rename_local_file: rename(2); MoveFileExW with REPLACE_EXISTING and
//   WRITE_THROUGH), and its folder flushed (sync_local_folder);
// - a rename that must not replace refuses a name that is taken (-EEXIST);
// - a read at an offset leaves the position where it was, as pread does;
// - handles are not inherited by programs kobc starts.
//
// A file without a name, that nothing is left of when kobc dies, named
// later through its handle: Linux's O_TMPFILE (linux_local_files.cpp);
// on Windows a temporary marked for deletion at its close, the mark taken
// off when it is named; POSIX has none and answers -ENOTSUP
// (posix_local_files.cpp), so the caller writes a named temporary file
// and renames it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A descriptor, or a Windows HANDLE as a number; never negative when valid.
using LocalFileHandle = std::intptr_t;

enum class LocalKind { regular, directory, link, other };

// What kobc asks of a file's status, in place of struct stat.
struct LocalStatus {
    LocalKind kind = LocalKind::other;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0; // since 1970-01-01 UTC
    long modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0; // the last change of data or status (ctime; Windows' ChangeTime)
    long changed_nanoseconds = 0;
    unsigned permissions = 0; // the mode's 07777 bits; 0 on Windows, which has none
};

struct LocalEntry {
    std::string name;
    LocalKind kind = LocalKind::other; // a link is a link, not what it leads to
};

enum class LocalOpen {
    read,    // an existing file (or folder: its status says so), for reading
    update,  // for reading and writing, made (0600) when missing, kept when there
    rewrite, // for writing, made (0600) or emptied
};
// update and rewrite never follow a link at the name's last step (-ELOOP).

enum class LocalFollow { target, link };
enum class LocalReplace { yes, no };

// Whether `c` parts a path's folders: '/', and on Windows '\\' too.
[[nodiscard]] bool is_local_separator(char c);

[[nodiscard]] LocalFileHandle open_local_file(const std::string& path, LocalOpen how);
// kobc's standard output, written as a file (get to "-"); never closed.
[[nodiscard]] LocalFileHandle local_standard_output();
void close_local_file(LocalFileHandle handle);

// Bytes read (0 at the end) or -errno.
[[nodiscard]] long long read_local_file(LocalFileHandle handle, void* buffer, std::size_t count);
// The same at `offset`, the position left as it was.
[[nodiscard]] long long read_local_file_at(LocalFileHandle handle, void* buffer, std::size_t count,
                                          std::uint64_t offset);
// All `count` bytes or -errno (0).
[[nodiscard]] int write_local_file(LocalFileHandle handle, const void* data, std::size_t count);
[[nodiscard]] int seek_local_file(LocalFileHandle handle, std::uint64_t offset);
// The length `length`; the position stays.
[[nodiscard]] int truncate_local_file(LocalFileHandle handle, std::uint64_t length);
// The data and the file's own status on the disk (fsync).
[[nodiscard]] int flush_local_file(LocalFileHandle handle);

[[nodiscard]] int local_file_status(LocalFileHandle handle, LocalStatus& status);
[[nodiscard]] int local_path_status(const std::string& path, LocalFollow follow, LocalStatus& status);

// The modification date (the access date stays).
[[nodiscard]] int date_local_file(LocalFileHandle handle, std::int64_t seconds, long nanoseconds);
// The mode bits, where the host has them (Windows: 0, nothing done).
[[nodiscard]] int give_local_permissions(LocalFileHandle handle, unsigned permissions);
// The mode bits a new file gets from the umask, as one made by cp would.
[[nodiscard]] unsigned new_local_file_permissions();

// Renames `from` to `to`: over a file that is there (LocalReplace::yes), or
// -EEXIST where `to` is taken (LocalReplace::no).
[[nodiscard]] int rename_local_file(const std::string& from, const std::string& to, LocalReplace replace);
[[nodiscard]] int remove_local_file(const std::string& path);
[[nodiscard]] int make_local_folder(const std::string& path);
// An empty folder.
[[nodiscard]] int remove_local_folder(const std::string& path);
// The folder's entries on the disk (after a file went in or out, or a
// folder was made in it); 0 where the file system keeps them its own way.
[[nodiscard]] int sync_local_folder(const std::string& folder);
// The folder's entries but "." and "..", in the order the host gives them.
[[nodiscard]] int list_local_folder(const std::string& folder, std::vector<LocalEntry>& entries);

// A file without a name in `directory`, open for reading and writing, that
// nobody else may open: a handle or -errno (-ENOTSUP where the host or
// the file system has none).
[[nodiscard]] LocalFileHandle open_unnamed_file(const char* directory);

// Gives the unnamed file `handle` the name `name`: 0 or -errno (-EEXIST
// where `name` is taken).
[[nodiscard]] int name_unnamed_file(LocalFileHandle handle, const char* name);

// A handle that closes itself on every way out, errors included; one only
// lent to a function is a plain LocalFileHandle.
class OwnedLocalFile {
public:
    OwnedLocalFile() = default;
    explicit OwnedLocalFile(LocalFileHandle handle) : handle_(handle) {}
    ~OwnedLocalFile() { reset(); }
    OwnedLocalFile(OwnedLocalFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    OwnedLocalFile& operator=(OwnedLocalFile&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.handle_, -1));
        return *this;
    }
    OwnedLocalFile(const OwnedLocalFile&) = delete;
    OwnedLocalFile& operator=(const OwnedLocalFile&) = delete;

    LocalFileHandle get() const { return handle_; }
    bool valid() const { return handle_ >= 0; }
    // Takes `handle`, the old one closed. A -errno is no handle, but get()
    // still answers it, for the reason.
    void reset(LocalFileHandle handle = -1)
    {
        if (handle_ >= 0)
            close_local_file(handle_);
        handle_ = handle;
    }

private:
    LocalFileHandle handle_ = -1;
};

// Makes a new file (0600) from `pattern` (ending in "XXXXXX", which it
// replaces), for reading and writing: a handle or -errno.
[[nodiscard]] LocalFileHandle make_private_temporary(char* pattern);

#pragma once
// The virtual DOS: the DOS services over the host file system.
//
// Principles of operation: drives A..Z are host directories (C: is the
// host root unless a mount names it), each with its own current directory
// as in DOS. Every path goes through resolve_dos_path (dos_paths.h), which
// reads host directories through the one listing of what DOS may see
// (dos_listing.h): every file and directory, under its 8.3 name in code page
// 932 or its alias, kept while the directory stays as it was
// (dos_listing_cache.h). A find walks that listing and reads each entry's
// date, size and attributes only when it reaches it (dos_find.h). What a path may reach is a set of served directories
// held as descriptors: the drives' roots until confine_to names the
// directories the drives serve. Every host call of a service opens its
// entry beneath one of them (beneath.h), never by a host path string.
// Attributes and dates come from dos_attributes.h; read-only is enforced
// here, from the attribute, since the host's permission check does not hold
// for root. Handles 5 and up stand for host descriptors (dos_handles.h).
// Host errno values become DOS errors in dos_errors.cpp alone. The keyboard
// and the Ctrl-Break setting are the host terminal's (platform/host/terminal.h).

#include "platform/dos/entry_status.h"
#include "platform/dos/directory_changes.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/read_only_roots.h"
#include "platform/host/terminal.h"

#include <string>
#include <utility>
#include <vector>

struct VirtualDosSettings {
    std::vector<std::pair<char, std::string>> mounts; // extra drives: letter, host directory
    unsigned max_open_files = 20;                     // the FILES= limit: handles 5 .. 5+max_open_files-1
    int input_fd = 0;                                 // standard input, for input status / console input
    bool dot_files = false;                           // host names that begin with a dot are visible
    ResolveBy resolve_by = ResolveBy::kernel;         // tests: the walk that stands in for openat2
    bool record_activity = false;                     // keep a DosActivity for take_activity (the request log)
};

// What the services did since it was last taken: the names they were given
// (as DOS paths, with the host name each reached) and the bytes they moved.
// For a log of the requests; kept only when the settings ask for it.
struct DosActivity {
    struct Name {
        std::string dos_path;  // code page 932, as given
        std::string host_name; // UTF-8: the entry it reaches, or the one a new name makes
    };
    std::vector<Name> names;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    DosError error = DosError::none; // the first a file service answered
};

class VirtualDos final : public DosServices {
public:
    explicit VirtualDos(VirtualDosSettings settings);
    // Puts the terminal back if Ctrl-Break is still off; files still open
    // are closed, as DOS closes them when a process ends.
    ~VirtualDos() override;
    VirtualDos(const VirtualDos&) = delete;
    VirtualDos& operator=(const VirtualDos&) = delete;

    // Makes the host's current directory the current one: on C: (the host
    // root "/", unless a mount names C:), or on the deepest mounted drive
    // that holds it, or, when its DOS path would pass 127 characters or a
    // name on the way cannot be reached, on a drive of its own.
    DosError start();

    // The DOS path of an existing host directory ("C:\HOME\POC~8G1A"), by
    // the same rule as start: a drive of its own (the next free letter from
    // D:) where the path would not fit. Empty when it is no directory.
    std::string dos_path_of(const std::string& host_directory);

    DosActivity take_activity() { return std::exchange(activity_, {}); }
    void failed(DosError error) override
    {
        if (settings_.record_activity && activity_.error == DosError::none)
            activity_.error = error;
    }

    // Whether `dos_path` names a directory that change directory would enter.
    bool directory_exists(const char* dos_path);

    // From now on a path reaches only these directories (DOS paths, as the
    // drives serve them) and what lies below them, and the roots of the
    // drives that are not the host's root (mounts and drives of their own).
    // Anything else is a path that does not exist.
    DosError confine_to(const std::vector<std::string>& dos_directories);

    // Nothing at or below these directories (DOS paths) changes from now
    // on, whichever drive and path a request reaches them by: every change
    // there fails as on a read-only file. Reading and changing directory work.
    DosError protect(const std::vector<std::string>& dos_directories);
    // Whether the directory `path` (a DOS path) is a read-only tree or lies
    // in one, for the request log's reasons.
    bool directory_read_only(const char* path);

    uint8_t select_disk(uint8_t drive) override;
    uint8_t current_disk() override;
    DosError current_directory(uint8_t drive, char (&out)[dos_directory_capacity]) override;
    DosError change_directory(const char* path) override;

    uint8_t get_ctrl_break() override;
    void set_ctrl_break(uint8_t state) override;
    bool input_status() override;
    uint8_t console_input() override;

    DosError find_first(const char* pattern, uint8_t attributes, FindRecord& record) override;
    DosError find_next(FindRecord& record) override;

    DosResult<uint16_t> create(const char* path, uint16_t attributes) override;
    DosResult<uint16_t> open(const char* path, uint8_t access) override;
    DosError close(uint16_t handle) override;
    DosResult<uint16_t> read(uint16_t handle, void* buffer, uint16_t count) override;
    DosResult<uint16_t> write(uint16_t handle, const void* buffer, uint16_t count) override;
    DosResult<uint64_t> move_file_pointer(uint16_t handle, uint8_t origin, int64_t offset) override;
    DosError set_file_date_time(uint16_t handle, uint16_t time, uint16_t date) override;
    DosError set_attributes(const char* path, uint16_t attributes) override;
    DosError rename(const char* old_path, const char* new_path) override;
    DosError remove(const char* path) override;
    FreeSpace free_space(uint8_t drive) override;
    // Told by the kernel's notices (directory_changes.h).
    uint64_t directory_generation(const char* path) override;

private:
    // The directories of a location, from its served directory down to
    // its own: false where one cannot be opened.
    bool open_path_directories(const DosLocation& location,
                               std::vector<DirectoryChanges::PathDirectory>& directories) const;
    // Where `host_directory` (a real path) lies as a DOS directory: a drive and
    // its steps, within the DOS path limit. False when it cannot be written so.
    bool locate_host_directory(const std::string& host_directory, uint8_t& letter, PathSteps& steps) const;
    // The steps of the host directory `names` below the root of drive
    // `letter`, each as its parent's listing shows it. False where a name
    // cannot be reached or the path would pass the DOS limit.
    bool steps_of_names(uint8_t letter, const std::vector<std::string>& names, PathSteps& steps) const;
    // A new drive whose root is `host_directory`, or the drive that already
    // has it; dos_drive_count when every letter is taken.
    uint8_t drive_of_its_own(const std::string& host_directory);
    void serve_drive_root(uint8_t letter);
    // A drive's root that was removed and made again at its place is served
    // again, as the directory the user named; one below a root is not.
    void reopen_removed_roots();
    DosError resolve(const char* path, PathTarget target, DosLocation& location);
    // Resolves a name that must exist: file not found where nothing has it.
    [[nodiscard]] DosError resolve_existing(const char* path, DosLocation& location);

    // What of a location open_location opens.
    enum class LocationPart : bool {
        entry,     // the existing entry its name reaches
        directory, // the directory it lies in
    };
    // Opens that part beneath the location's served directory: a
    // descriptor or -errno.
    [[nodiscard]] int open_location(const DosLocation& location, LocationPart part, int flags) const;
    // An entry opened through a location, and what it was when opened.
    struct ReachedEntry {
        UniqueFd fd;
        EntryStatus status;
    };
    // Opens the part as open_location does and checks that a client may
    // reach it: a regular file or a directory, not on a pseudo file system.
    [[nodiscard]] DosError open_reachable(const DosLocation& location, LocationPart part, int flags,
                                          ReachedEntry& reached) const;
    // Opens the location's existing entry as a regular file: access denied
    // for a directory.
    [[nodiscard]] DosError open_existing_file(const DosLocation& location, int flags, ReachedEntry& reached) const;
    // Opens the directory the location lies in for reading, to make, rename
    // or remove a name in it.
    [[nodiscard]] DosError open_containing_directory(const DosLocation& location, UniqueFd& directory) const;
    // Adds to `served` the roots of the drives that are not the host's root
    // (mounts and drives of their own), each a root of its own from now on:
    // a mount names what it serves, its whole tree.
    void add_mounted_roots(std::vector<ServedDirectory>& served) const;
    // Resolves a DOS directory path and opens the directory (host_open::name_only).
    DosError open_directory(const std::string& dos_directory, DosLocation& location, UniqueFd& directory);
    // Whether the file `file_fd`, opened through the location's existing
    // entry, lies in a read-only tree: its own directory (where a link in
    // the path led) is looked at, not the one the path names.
    bool file_in_read_only_tree(const DosLocation& location, int file_fd) const;
    // Whether renaming `from_name` in `from_directory` into `to_directory`
    // would change a read-only tree (or cannot be told).
    bool rename_changes_read_only_tree(int from_directory, const char* from_name, int to_directory) const;
    // The two ways of create, given the attributes it may set: the existing
    // file the location names cut to nothing, or a new file of its name.
    DosResult<uint16_t> create_over_existing(const DosLocation& location, uint8_t attributes);
    DosResult<uint16_t> create_new(const DosLocation& location, uint8_t attributes);

    VirtualDosSettings settings_;
    DosTree tree_;
    bool host_root_mounted_ = false; // a mount names C:
    uint8_t current_drive_ = 2;      // C:
    CtrlBreak ctrl_break_ = CtrlBreak::on;
    ConsoleKeyboard keyboard_;
    DosHandleTable handles_;
    FindSearches searches_;
    DosActivity activity_;
    ReadOnlyRoots read_only_;
    DirectoryChanges changes_;
};

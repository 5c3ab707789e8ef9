#pragma once
// Which directories a find would show as it did when last asked, told by
// the kernel's notices (directory_watch.h) rather than by reading them.
//
// Principles of operation: a directory asked about by its DOS path gets a
// record and a generation, a number that changes with every notice that
// touches what a find there shows. The record watches the directory itself
// for everything a listing shows, and each directory from its served
// directory down to it for what would make the path name another
// directory or change the date of "..": a name renamed, removed or made
// (above the parent, only the name the path goes on by counts).
// A find in the directory tells the record of every entry it shows
// (note_entry): a subdirectory's own date changes with what is made in it,
// which no notice of its parent tells, so it is watched too; an entry
// reached through a symbolic link, a file with more names than this one
// (written through another directory) and a mount point can change
// without any notice here, so such a directory is told as unknown.
// Unknown (0) is also the answer wherever a watch cannot be had: no watch
// in the kernel, one that could not be added, a network file system. A
// lost notice (the kernel's queue overflowed) forgets every record; a
// directory on the path that moved or went forgets its record, so the path
// is looked up again. Notices are taken only when a generation is asked
// for: nothing wakes the server while it waits.

#include "platform/dos/entry_status.h"
#include "platform/dos/directory_watch.h"
#include "platform/base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class DirectoryChanges {
public:
    static constexpr size_t capacity = 8;               // directories asked about at once (three drives, and more)
    static constexpr size_t entry_watch_limit = 1024; // subdirectories watched for one directory

    // A directory of a DOS path: open (host_open::name_only), and the one name in it
    // whose changes count (the next directory of the path), or empty where
    // every change counts (the directory itself, and its parent where a
    // find shows that as "..").
    struct PathDirectory {
        UniqueFd fd;
        std::string only_name;
    };
    // Opens the directories of a DOS path, from its served directory down
    // to the one it names (the last); false when it names none.
    using OpenPath = std::function<bool(std::vector<PathDirectory>& directories)>;

    // The generation of the directory `dos_path` names, `open_path` its
    // directories: never 0 while it is watched, the same number as long
    // as nothing a find there shows has changed; 0 where that cannot be
    // told, so the caller reads the directory every time.
    [[nodiscard]] uint64_t generation(const std::string& dos_path, const OpenPath& open_path);

    // A find in the directory `directory` (its status: device and inode),
    // open as `directory_fd`, showed the entry `name`, whose status is
    // `entry`; `by_link` where it was reached through a symbolic link.
    void note_entry(const EntryStatus& directory, int directory_fd, std::string_view name,
                    const EntryStatus& entry, bool by_link);

    // Forgets every record: each directory is looked up and watched anew.
    void forget();

private:
    struct EntryWatch {
        int watch;
        uint64_t device;
        uint64_t inode;
    };
    struct Record {
        std::string dos_path;
        uint64_t generation = 0;
        bool trusted = true; // false: told as unknown, and made anew when next asked
        uint64_t device = 0;    // the directory itself
        uint64_t inode = 0;
        struct PathWatch {
            int watch;
            std::string only_name; // as PathDirectory's
        };
        std::vector<PathWatch> path_watches; // the served directory down to this one, this one last
        std::vector<EntryWatch> entry_watches;
    };

    void take_notices();
    // Watches the directories `open_path` opens: false when one cannot be.
    bool watch_path(Record& record, const OpenPath& open_path);
    void watch_entry(Record& record, int directory_fd, std::string_view name, const EntryStatus& entry);
    bool watch_in_use(int watch, const Record* besides) const;
    void drop(size_t index);

    DirectoryWatch watch_;
    std::vector<Record> records_; // the most recently asked first
    uint64_t last_generation_ = 0;
};

#pragma once
// The listings of the directories a client uses, kept while the directories
// stay as they were, so that a find, a path lookup and the rebuild of a
// snapshot cost what they touch rather than the size of the directory.
//
// Principles of operation: every request opens the directory anew beneath
// its served directory (open_beneath), so a cache never lets a path be
// opened by a string: it holds names, and answers which names a directory
// has. A kept listing is used again only when the directory just opened is
// the same one (device and inode) and unchanged: its change and modification
// times (to the nanosecond) are those it had when it was read, and each of
// its symbolic links still points at the same kind of entry. A directory
// whose times were still within one tick of the file system's clock when it
// was read could change again within that tick without its times showing
// it, so its listing is never used twice: it is read again until it is
// older than that (listing_trusted). Every read of a directory gives the
// memory of what it replaced back to the system. Each read builds on the
// names the last listing of its directory gave out (dos_given_names.h).

#include "platform/dos/entry_status.h"
#include "platform/dos/beneath.h"
#include "platform/dos/dos_given_names.h"
#include "platform/dos/dos_listing.h"

#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

// Whether a listing read at `read_at` of a directory whose change and
// modification times are those of `status` shows every later change in
// those times. A file system that keeps whole seconds (both times without
// nanoseconds; FAT keeps two) gets two seconds; any other one 50 ms, more
// than a tick of the kernel's clock for file times.
bool listing_trusted(const EntryStatus& status, const HostTime& read_at);

struct OpenedListing {
    std::shared_ptr<const DirectoryListing> listing;
    UniqueFd directory; // the directory, host_open::read | host_open::directory
};

class ListingCache {
public:
    using Clock = HostTime (*)(); // the time of the host's file clock (file_clock_now, os_files.h)
    static constexpr size_t default_capacity = 8;

    explicit ListingCache(size_t capacity = default_capacity, Clock clock = nullptr);

    // The listing of `relative` beneath `root`, kept or read now: 0, or
    // -errno when the directory cannot be opened or read; the kernel's own
    // directories (proc, sys) are not served (-ENOENT).
    [[nodiscard]] int get(const BeneathRoot& root, std::string_view relative, const ListingRules& rules, OpenedListing& opened);

    // Forgets every listing but those of these directories (device and inode).
    void keep_only(const std::vector<EntryStatus>& directories);
    void clear();

    size_t reads() const { return reads_; } // directories read from the host so far

private:
    bool still_current(const DirectoryListing& listing, const EntryStatus& status, const BeneathRoot& root,
                       std::string_view relative, const ListingRules& rules) const;

    size_t capacity_;
    Clock clock_;
    std::list<std::shared_ptr<const DirectoryListing>> kept_; // most recently used first
    GivenNames given_; // outlives clear(): names given out hold for the run
    size_t reads_ = 0;
};

#pragma once
// The names the listings of this run gave out, per directory, so that a
// name a program has seen never moves to another entry while the server
// runs (dos_listing.h says how a listing keeps them).
//
// What is kept is the last listing of each directory (device and inode):
// usually the one the listing cache holds as well, so it costs nothing
// more. What the walk of the command line read before the server was
// confined is forgotten then, but for the served directories. Bounded: the directories listed longest ago are forgotten first
// once the listings kept hold more than entry_limit entries together
// (the newest is always kept), or more than directory_limit directories.

#include "platform/dos/entry_status.h"
#include "platform/dos/dos_listing.h"

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

class GivenNames {
public:
    static constexpr size_t entry_limit = 200'000; // about 8 MB of listings
    static constexpr size_t directory_limit = 256;

    // The last listing of this directory, or null.
    const DirectoryListing* last_of(const EntryStatus& directory) const;
    // `listing` is what its directory gave out last.
    void remember(std::shared_ptr<const DirectoryListing> listing);
    // Forgets every directory but these (device and inode): once the server
    // is confined, the directories its walk read on the way are never
    // listed to a client.
    void keep_only(const std::vector<EntryStatus>& directories);

private:
    std::list<std::shared_ptr<const DirectoryListing>> listings_; // the most recent first
    size_t entries_ = 0;
};

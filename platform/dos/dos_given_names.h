#pragma once
// The names the listings of this run gave out, per directory, so that a
// name a program has seen never moves to another entry while the server
// runs (dos_listing.h says how a listing keeps them).
//
// What is kept is the last listing of each directory (st_dev, st_ino):
// usually the one the listing cache holds as well, so it costs nothing
// more. Bounded: the directories listed longest ago are forgotten first
// once the listings kept hold more than entry_limit entries together
// (the newest is always kept), or more than directory_limit directories.

#include "platform/dos/dos_listing.h"

#include <sys/stat.h>

#include <cstddef>
#include <list>
#include <memory>

class GivenNames {
public:
    static constexpr size_t entry_limit = 200'000; // about 8 MB of listings
    static constexpr size_t directory_limit = 256;

    // The last listing of this directory, or null.
    const DirectoryListing* last_of(const struct stat& directory) const;
    // `listing` is what its directory gave out last.
    void remember(std::shared_ptr<const DirectoryListing> listing);

private:
    std::list<std::shared_ptr<const DirectoryListing>> listings_; // the most recent first
    size_t entries_ = 0;
};

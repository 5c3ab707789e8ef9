/*
 * Holds one listing per directory, newest at the front, and a running total of their entries that
 * every insertion and removal must adjust so that the limits hold.
 */
#include "platform/dos/dos_given_names.h"

#include "platform/dos/os_files.h"

#include <algorithm>

// The pointer is borrowed: a later remember or keep_only may drop the listing it points to.
const DirectoryListing* GivenNames::last_of(const EntryStatus& directory) const
{
    for (const auto& listing : listings_) {
        if (same_entry(listing->status(), directory))
            return listing.get();
    }
    return nullptr;
}

void GivenNames::remember(std::shared_ptr<const DirectoryListing> listing)
{
    for (auto kept = listings_.begin(); kept != listings_.end(); ++kept) {
        if (same_entry((*kept)->status(), listing->status())) {
            entries_ -= (*kept)->size();
            listings_.erase(kept);
            // The erase has invalidated the iterator, and no second listing of this directory can
            // exist.
            break;
        }
    }
    // Counted before the move below empties the pointer.
    entries_ += listing->size();
    listings_.push_front(std::move(listing));
    bool large_let_go = false;
    // With 150,000 entries kept, a new listing of 60,000 makes 210,000, so listings go from the
    // back until 200,000 or fewer remain, or only the newest.
    while (listings_.size() > 1 && (entries_ > entry_limit || listings_.size() > directory_limit)) {
        entries_ -= listings_.back()->size();
        large_let_go = large_let_go || listings_.back()->size() >= large_listing;
        listings_.pop_back();
    }
    if (large_let_go)
        give_back_freed_memory();
}

void GivenNames::keep_only(const std::vector<EntryStatus>& directories)
{
    listings_.remove_if([&](const std::shared_ptr<const DirectoryListing>& listing) {
        bool kept = std::any_of(directories.begin(), directories.end(),
                                [&](const EntryStatus& directory) { return same_entry(listing->status(), directory); });
        if (!kept)
            entries_ -= listing->size();
        return !kept;
    });
}

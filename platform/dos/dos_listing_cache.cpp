#include "platform/dos/dos_listing_cache.h"

#include "platform/dos/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr int64_t fine_slack_ns = 50'000'000;       // a tick of the kernel's file clock is at most 10 ms
constexpr int64_t whole_second_slack_ns = 2'000'000'000;

int64_t nanoseconds(const HostTime& time) { return time.seconds * 1'000'000'000 + time.nanoseconds; }

} // namespace

bool listing_trusted(const EntryStatus& status, const HostTime& read_at)
{
    int64_t newest = std::max(nanoseconds(status.changed), nanoseconds(status.modified));
    bool whole_seconds = status.changed.nanoseconds == 0 && status.modified.nanoseconds == 0;
    return newest + (whole_seconds ? whole_second_slack_ns : fine_slack_ns) < nanoseconds(read_at);
}

ListingCache::ListingCache(size_t capacity, Clock clock)
    : capacity_(capacity), clock_(clock ? clock : file_clock_now)
{
}

int ListingCache::get(const BeneathRoot& root, std::string_view relative, const ListingRules& rules,
                      OpenedListing& opened)
{
    opened = {};
    // Taken before the directory's times are: a change after this moment
    // is stamped no earlier than a tick before it.
    HostTime now = clock_();
    int fd = open_beneath(root, relative, host_open::read | host_open::directory, 0, rules.resolve_by);
    if (fd < 0)
        return fd;
    opened.directory.reset(fd);
    EntryStatus status;
    if (int error = status_of(fd, status); error != 0)
        return error;
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (!same_entry((*kept)->status(), status))
            continue;
        if (still_current(**kept, status, root, relative, rules)) {
            kept_.splice(kept_.begin(), kept_, kept);
            opened.listing = kept_.front();
            return 0;
        }
        kept_.erase(kept);
        break;
    }

    // The same directory (a kept one) lies on the same file system; any
    // other is checked.
    if (pseudo_file_system(fd))
        return -ENOENT; // the kernel's own directories are not served
    auto listing = std::make_shared<DirectoryListing>();
    if (int error = read_directory_listing(root, relative, fd, rules, now, *listing, given_.last_of(status)); error != 0)
        return error;
    ++reads_;
    given_.remember(listing);
    opened.listing = listing;
    if (listing_trusted(listing->status(), listing->read_at())) {
        kept_.push_front(listing);
        if (kept_.size() > capacity_)
            kept_.pop_back();
    }
    if (listing->size() >= large_listing)
        give_back_freed_memory();
    return 0;
}

bool ListingCache::still_current(const DirectoryListing& listing, const EntryStatus& status, const BeneathRoot& root,
                                 std::string_view relative, const ListingRules& rules) const
{
    const EntryStatus& then = listing.status();
    if (then.changed != status.changed || then.modified != status.modified)
        return false;
    // A link names its target: the target may have come, gone or changed
    // its kind while the directory stayed as it was.
    for (const DirectoryListing::LinkSeen& link : listing.links()) {
        if (kind_of_link(root, relative, link.host_name, rules) != link.kind)
            return false;
    }
    return true;
}

void ListingCache::keep_only(const std::vector<EntryStatus>& directories)
{
    kept_.remove_if([&](const std::shared_ptr<const DirectoryListing>& listing) {
        return std::none_of(directories.begin(), directories.end(),
                            [&](const EntryStatus& directory) { return same_entry(listing->status(), directory); });
    });
    given_.keep_only(directories);
    give_back_freed_memory();
}

void ListingCache::clear()
{
    kept_.clear();
    give_back_freed_memory();
}

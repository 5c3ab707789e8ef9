#include "platform/dos/dos_listing_cache.h"

#include "platform/dos/os_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr int64_t fine_slack_ns = 50'000'000;       // a tick of the kernel's file clock is at most 10 ms
constexpr int64_t whole_second_slack_ns = 2'000'000'000;

timespec host_file_clock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_directory(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

bool listing_trusted(const struct stat& status, const timespec& read_at)
{
    int64_t newest = std::max(nanoseconds(status.st_ctim), nanoseconds(status.st_mtim));
    bool whole_seconds = status.st_ctim.tv_nsec == 0 && status.st_mtim.tv_nsec == 0;
    return newest + (whole_seconds ? whole_second_slack_ns : fine_slack_ns) < nanoseconds(read_at);
}

ListingCache::ListingCache(size_t capacity, Clock clock)
    : capacity_(capacity), clock_(clock ? clock : host_file_clock)
{
}

int ListingCache::get(const BeneathRoot& root, std::string_view relative, const ListingRules& rules,
                      OpenedListing& opened)
{
    opened = {};
    // Taken before the directory's times are: a change after this moment
    // is stamped no earlier than a tick before it.
    timespec now = clock_();
    int fd = open_beneath(root, relative, O_RDONLY | O_DIRECTORY, 0, rules.resolve_by);
    if (fd < 0)
        return fd;
    opened.directory.reset(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return -errno;
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (!same_directory((*kept)->status(), status))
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

bool ListingCache::still_current(const DirectoryListing& listing, const struct stat& status, const BeneathRoot& root,
                                 std::string_view relative, const ListingRules& rules) const
{
    const struct stat& then = listing.status();
    if (!same_time(then.st_ctim, status.st_ctim) || !same_time(then.st_mtim, status.st_mtim))
        return false;
    // A link names its target: the target may have come, gone or changed
    // its kind while the directory stayed as it was.
    for (const DirectoryListing::LinkSeen& link : listing.links()) {
        if (kind_of_link(root, relative, link.host_name, rules) != link.kind)
            return false;
    }
    return true;
}

void ListingCache::keep_only(const std::vector<struct stat>& directories)
{
    kept_.remove_if([&](const std::shared_ptr<const DirectoryListing>& listing) {
        return std::none_of(directories.begin(), directories.end(),
                            [&](const struct stat& directory) { return same_directory(listing->status(), directory); });
    });
    given_.keep_only(directories);
    give_back_freed_memory();
}

void ListingCache::clear()
{
    kept_.clear();
    give_back_freed_memory();
}

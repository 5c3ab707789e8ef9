#pragma once
// The searches of find first and find next. A search walks the listing of
// its directory (dos_listing.h) and reads the date, size and attributes of
// an entry only when it reaches one that matches the pattern: a client that
// takes the first 256 entries of a directory of 10,000 touches about 256 of
// them on the host. The find record's own search bytes (0-20) hold the
// search's id, the next position and the packed name of the entry found,
// so find next carries on from the record alone. The table of searches is
// bounded: the oldest search gives way to a new one, and a record whose
// search is gone finds no more files.
//
// A search holds its listing while it is the newest of its directory; one
// begun on a newer listing of the same directory lets the older go (a
// rebuild that stops after 256 entries never ends its search, and a
// directory that changes would otherwise be held many times over). The
// older search, when it is asked again, reads the directory as it is now
// and carries on after the name its record holds, as DOS carries on in a
// directory that changed during a search.
//
// An entry is looked at beneath the directory's own descriptor, by its one
// name and without following a link, so a name swapped for a link between
// two steps cannot lead anywhere; a link itself, and an entry on another
// file system (a mount point), is opened beneath the served directory as
// every other host call is (beneath.h).

#include "platform/dos/entry_status.h"
#include "platform/dos/beneath.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_listing.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FoundEntry {
    std::string name; // "NAME.EXT", "." or "..", at most 12 bytes
    uint8_t attributes = 0;
    DosStamp stamp;
    uint32_t size = 0;
    // Of an entry of the listing: what the host said of it, and whether it
    // was reached otherwise than as a plain entry of its directory (a
    // symbolic link, a mount point).
    EntryStatus host_status;
    bool indirect = false;
};

// What one search walks, and where its entries lie on the host.
struct SearchSource {
    std::shared_ptr<const DirectoryListing> listing;
    UniqueFd directory;    // the listed directory
    UniqueFd root;         // its served directory, host_open::name_only
    std::string real_path; // the served directory's real path, for absolute links
    std::string relative;  // the listed directory beneath the served one
    ResolveBy resolve_by = ResolveBy::kernel;
    PackedDosName pattern{};
    uint8_t excluded = 0;                // attribute bits that leave an entry out
    std::vector<FoundEntry> dot_entries; // "." and "..", listed first
};

// The listing's entry `index` as find shows it; false when it does not
// match, is excluded by its attributes, or is gone or no longer a file or
// directory since the directory was read.
[[nodiscard]] bool found_entry_at(const SearchSource& source, size_t index, FoundEntry& found);

class FindSearches {
public:
    static constexpr size_t capacity = 8;
    // Gives a search whose listing was let go the listing of its directory
    // as it is now, and the directory's descriptor; false when it cannot.
    using Reread = std::function<bool(SearchSource& source)>;

    // Fills `record` with the first entry of the search and keeps the
    // search for find next; false when nothing is found (nothing is kept).
    [[nodiscard]] bool begin(SearchSource source, FindRecord& record);
    // Fills `record` with the next entry of its search; false at the end.
    [[nodiscard]] bool next(FindRecord& record, const Reread& reread);

    // Told of every entry of a listing that a search gives out.
    using Shown = std::function<void(const SearchSource& source, std::string_view host_name, const FoundEntry& found)>;
    void on_shown(Shown shown) { shown_ = std::move(shown); }

private:
    struct Search {
        uint32_t id = 0; // 0: free
        SearchSource source;
    };

    // From position `position` on (dot entries first, then the listing).
    [[nodiscard]] bool fill_from(const Search& search, uint32_t position, FindRecord& record) const;

    std::array<Search, capacity> searches_{};
    Shown shown_;
    uint32_t last_id_ = 0;
};

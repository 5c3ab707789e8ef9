#include "platform/dos/dos_find.h"

#include "platform/dos/os_files.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t id_offset = 0;
constexpr size_t position_offset = 4;
constexpr size_t packed_offset = 8; // 11 bytes: the packed name of the entry found

void put_u16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void fill_record(FindRecord& record, uint32_t id, uint32_t next_position, const PackedDosName& packed,
                 const FoundEntry& entry)
{
    std::memset(record.bytes, 0, sizeof record.bytes);
    put_u32(record.bytes + id_offset, id);
    put_u32(record.bytes + position_offset, next_position);
    std::memcpy(record.bytes + packed_offset, packed.data(), packed.size());
    record.bytes[FindRecord::attr_offset] = entry.attributes;
    put_u16(record.bytes + FindRecord::time_offset, entry.stamp.time);
    put_u16(record.bytes + FindRecord::date_offset, entry.stamp.date);
    put_u32(record.bytes + FindRecord::size_offset, entry.size);
    size_t length = std::min(entry.name.size(), FindRecord::name_capacity - 1);
    std::memcpy(record.bytes + FindRecord::name_offset, entry.name.data(), length);
}

// The index of the first entry whose packed name comes after `packed`.
size_t first_after(const DirectoryListing& listing, const PackedDosName& packed)
{
    size_t low = 0, high = listing.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (packed < listing.packed(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

bool reachable_kind(const EntryStatus& status) { return status.is_file() || status.is_directory(); }

// The attributes of a file or directory that `opened` (for reading) holds,
// when it is the entry `status` describes; else those its type and mode
// give, for an entry that cannot be opened to read what it keeps.
uint8_t attributes_through(int opened, const EntryStatus& status)
{
    UniqueFd entry(opened);
    EntryStatus opened_status;
    if (entry.valid() && status_of(entry.get(), opened_status) == 0 && same_entry(opened_status, status))
        return dos_attributes_of(entry.get(), status);
    return dos_attributes_of(std::string(), status);
}

constexpr int read_entry_flags = host_open::read | host_open::nonblocking;

} // namespace

bool found_entry_at(const SearchSource& source, size_t index, FoundEntry& found)
{
    const DirectoryListing& listing = *source.listing;
    if (!packed_matches(source.pattern, listing.packed(index)))
        return false; // the pattern asks for other names
    std::string name(listing.host_name(index));
    EntryStatus status;
    uint8_t attributes = 0;
    bool read = false;
    if (!listing.link(index)) {
        // The entry itself, beneath the directory it was listed in.
        if (status_at(source.directory.get(), name.c_str(), status) != 0)
            return false; // gone since the directory was read
        if (reachable_kind(status) && status.device == listing.status().device) {
            attributes = descriptor_paths_work()
                             ? dos_attributes_of(descriptor_path(source.directory.get()) + "/" + name, status,
                                                 FinalLink::not_followed)
                             : attributes_through(open_at(source.directory.get(), name.c_str(),
                                                          read_entry_flags | host_open::no_follow),
                                                  status);
            read = true;
        }
        // Else a link now, or another file system mounted there: opened
        // beneath the served directory, which follows a link inside and
        // refuses the kernel's own file systems.
    }
    if (!read) {
        BeneathRoot root{source.root.get(), source.real_path};
        UniqueFd opened(
            open_beneath(root, join_relative(source.relative, name), host_open::name_only, 0, source.resolve_by));
        if (!opened.valid() || check_reachable(opened.get(), status) != 0)
            return false; // gone, or no longer a file or directory, since the directory was read
        attributes = descriptor_paths_work()
                         ? dos_attributes_of(descriptor_path(opened.get()), status)
                         : attributes_through(open_beneath(root, join_relative(source.relative, name), read_entry_flags,
                                                           0, source.resolve_by),
                                              status);
    }
    if (attributes & source.excluded)
        return false; // hidden, system and directory entries only when their bit is asked for
    found.name = dos_name_of_packed(listing.packed(index));
    found.attributes = attributes;
    found.stamp = dos_stamp_from_host(status.modified.seconds);
    found.size = dos_size_of(status);
    found.host_status = status;
    found.indirect = !read;
    return true;
}

bool FindSearches::fill_from(const Search& search, uint32_t position, FindRecord& record) const
{
    const SearchSource& source = search.source;
    size_t dots = source.dot_entries.size();
    if (position < dots) {
        fill_record(record, search.id, position + 1, pack_short_name(source.dot_entries[position].name),
                    source.dot_entries[position]);
        return true;
    }
    FoundEntry found;
    for (size_t index = position - dots; source.listing && index < source.listing->size(); ++index) {
        if (found_entry_at(source, index, found)) {
            if (shown_)
                shown_(source, source.listing->host_name(index), found);
            fill_record(record, search.id, static_cast<uint32_t>(dots + index + 1), source.listing->packed(index),
                        found);
            return true;
        }
    }
    return false;
}

bool FindSearches::begin(SearchSource source, FindRecord& record)
{
    Search search;
    search.id = last_id_ + 1;
    if (search.id == 0)
        search.id = 1; // 0 marks a free place and a record without a search
    search.source = std::move(source);
    if (!fill_from(search, 0, record))
        return false;
    last_id_ = search.id;
    const DirectoryListing& listing = *search.source.listing;
    bool freed = false;
    auto let_go = [&freed](Search& older) {
        const auto& held = older.source.listing;
        freed = freed || (held && held.use_count() == 1 && held->size() >= large_listing);
        older.source.listing.reset();
        older.source.directory.reset();
    };
    for (Search& older : searches_) {
        const auto& held = older.source.listing;
        if (older.id != 0 && held && held != search.source.listing && same_entry(held->status(), listing.status()))
            let_go(older); // a newer listing of its directory is walked now
    }
    Search& place = searches_[search.id % capacity]; // the oldest place
    let_go(place);
    place = std::move(search);
    if (freed)
        give_back_freed_memory();
    return true;
}

bool FindSearches::next(FindRecord& record, const Reread& reread)
{
    uint32_t id = get_u32(record.bytes + id_offset);
    uint32_t position = get_u32(record.bytes + position_offset);
    Search& search = searches_[id % capacity];
    if (id == 0 || search.id != id)
        return false;
    size_t dots = search.source.dot_entries.size();
    if (!search.source.listing && position > dots) {
        // Its listing was let go: on after the entry the record holds.
        if (!reread(search.source)) {
            search = {};
            return false;
        }
        PackedDosName last;
        std::memcpy(last.data(), record.bytes + packed_offset, last.size());
        position = static_cast<uint32_t>(dots + first_after(*search.source.listing, last));
    } else if (!search.source.listing && !reread(search.source)) {
        search = {};
        return false;
    }
    if (!fill_from(search, position, record)) {
        search = {}; // the search is over: its place is free again
        return false;
    }
    return true;
}

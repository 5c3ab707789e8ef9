#include "platform/dos/dos_find.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t id_offset = 0;
constexpr size_t position_offset = 4;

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

void fill_record(FindRecord& record, uint32_t id, uint32_t next_position, const FoundEntry& entry)
{
    std::memset(record.bytes, 0, sizeof record.bytes);
    put_u32(record.bytes + id_offset, id);
    put_u32(record.bytes + position_offset, next_position);
    record.bytes[FindRecord::attr_offset] = entry.attributes;
    put_u16(record.bytes + FindRecord::time_offset, entry.stamp.time);
    put_u16(record.bytes + FindRecord::date_offset, entry.stamp.date);
    put_u32(record.bytes + FindRecord::size_offset, entry.size);
    size_t length = std::min(entry.name.size(), FindRecord::name_capacity - 1);
    std::memcpy(record.bytes + FindRecord::name_offset, entry.name.data(), length);
}

bool reachable_kind(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode); }

} // namespace

bool found_entry_at(const SearchSource& source, size_t index, FoundEntry& found)
{
    const DirectoryListing& listing = *source.listing;
    if (!packed_matches(source.pattern, listing.packed(index)))
        return false; // the pattern asks for other names
    std::string name(listing.host_name(index));
    struct stat status {};
    uint8_t attributes = 0;
    bool read = false;
    if (!listing.link(index)) {
        // The entry itself, beneath the directory it was listed in.
        if (::fstatat(source.directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return false; // gone since the directory was read
        if (reachable_kind(status) && status.st_dev == listing.status().st_dev) {
            attributes = dos_attributes_of(descriptor_path(source.directory.get()) + "/" + name, status,
                                           FinalLink::not_followed);
            read = true;
        }
        // Else a link now, or another file system mounted there: opened
        // beneath the served directory, which follows a link inside and
        // refuses the kernel's own file systems.
    }
    if (!read) {
        BeneathRoot root{source.root.get(), source.real_path};
        UniqueFd opened(open_beneath(root, join_relative(source.relative, name), O_PATH, 0, source.resolve_by));
        if (!opened.valid() || check_reachable(opened.get(), status) != 0)
            return false; // gone, or no longer a file or directory, since the directory was read
        attributes = dos_attributes_of(descriptor_path(opened.get()), status);
    }
    if (attributes & source.excluded)
        return false; // hidden, system and directory entries only when their bit is asked for
    found.name = dos_name_of_packed(listing.packed(index));
    found.attributes = attributes;
    found.stamp = dos_stamp_from_host(status.st_mtime);
    found.size = dos_size_of(status);
    return true;
}

bool FindSearches::fill_from(const Search& search, uint32_t position, FindRecord& record)
{
    const SearchSource& source = search.source;
    size_t dots = source.dot_entries.size();
    if (position < dots) {
        fill_record(record, search.id, position + 1, source.dot_entries[position]);
        return true;
    }
    FoundEntry found;
    for (size_t index = position - dots; source.listing && index < source.listing->size(); ++index) {
        if (found_entry_at(source, index, found)) {
            fill_record(record, search.id, static_cast<uint32_t>(dots + index + 1), found);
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
    searches_[search.id % capacity] = std::move(search); // the oldest place
    return true;
}

bool FindSearches::next(FindRecord& record)
{
    uint32_t id = get_u32(record.bytes + id_offset);
    uint32_t position = get_u32(record.bytes + position_offset);
    Search& search = searches_[id % capacity];
    if (id == 0 || search.id != id)
        return false;
    if (!fill_from(search, position, record)) {
        search = {}; // the search is over: its place is free again
        return false;
    }
    return true;
}

#include "platform/dos/dos_find.h"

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

} // namespace

void FindSearches::begin(std::vector<FoundEntry> entries, FindRecord& record)
{
    ++last_id_;
    if (last_id_ == 0)
        last_id_ = 1; // 0 marks a free place and a record without a search
    Search& search = searches_[last_id_ % capacity]; // the oldest place
    search.id = last_id_;
    search.entries = std::move(entries);
    fill_record(record, search.id, 1, search.entries.front());
}

bool FindSearches::next(FindRecord& record)
{
    uint32_t id = get_u32(record.bytes + id_offset);
    uint32_t position = get_u32(record.bytes + position_offset);
    Search& search = searches_[id % capacity];
    if (id == 0 || search.id != id)
        return false;
    if (position >= search.entries.size()) {
        search = {}; // the search is over: its place is free again
        return false;
    }
    fill_record(record, id, position + 1, search.entries[position]);
    return true;
}

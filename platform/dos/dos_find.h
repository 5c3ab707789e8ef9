#pragma once
// The searches of find first and find next. Find first lists every match
// at once (a snapshot of the directory) and keeps it in a small table; the
// find record's own search bytes (0-20) hold the listing's id and the next
// position, so find next carries on from the record alone. The table is
// bounded: the oldest listing gives way to a new one, and a record whose
// listing is gone finds no more files.

#include "platform/dos/dos.h"
#include "platform/dos/dos_attributes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct FoundEntry {
    std::string name; // "NAME.EXT", "." or "..", at most 12 bytes
    uint8_t attributes = 0;
    DosStamp stamp;
    uint32_t size = 0;
};

class FindSearches {
public:
    static constexpr size_t capacity = 8;

    // Keeps `entries` (not empty) and fills `record` with the first.
    void begin(std::vector<FoundEntry> entries, FindRecord& record);
    // Fills `record` with the next entry of its search; false at the end.
    bool next(FindRecord& record);

private:
    struct Search {
        uint32_t id = 0; // 0: free
        std::vector<FoundEntry> entries;
    };

    std::array<Search, capacity> searches_{};
    uint32_t last_id_ = 0;
};

#pragma once
// DOS packed dates and times as kobc shows and takes them.
//
// A DOS date is (year - 1980) << 9 | month << 5 | day, a time
// hour << 11 | minute << 5 | second / 2: years 1980 to 2107, seconds in
// steps of two. kobc writes them "2024-05-01 12:34:56" and takes
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" (or a "T" in
// place of the space); an odd second goes down to the even one before it.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kobc {

struct DosStamp {
    uint16_t date = 0;
    uint16_t time = 0;
};

std::string format_dos_stamp(DosStamp stamp);

// False with a reason for text that is no date or lies outside 1980-01-01
// 00:00:00 .. 2107-12-31 23:59:58.
bool parse_dos_stamp(std::string_view text, DosStamp& stamp, std::string& reason);

// The local time of `when` (clamped to the years DOS can hold).
DosStamp dos_stamp_of(std::time_t when);

// The moment a DOS stamp names, read as local time.
std::time_t time_of_dos_stamp(DosStamp stamp);

} // namespace kobc

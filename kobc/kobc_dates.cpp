// DOS packed dates and times, shown and parsed.

#include "kobc/kobc_dates.h"

#include <cstdio>

namespace kobc {

namespace {
constexpr int first_year = 1980;
// The year has seven bits in the packed date, so the last one is 1980 + 127.
constexpr int last_year = 2107;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; parse_dos_stamp tests the month before it
// calls this.
int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Checks nothing: a part out of range would spill into its neighbour's bits, so callers test or
// clamp first. 2024-05-01 12:34:57 gives date 44 << 9 | 5 << 5 | 1 = 22689 and time 12 << 11 | 34
// << 5 | 28 = 25692, which reads back as second 56.
DosStamp pack(int year, int month, int day, int hour, int minute, int second)
{
    DosStamp stamp;
    stamp.date = static_cast<uint16_t>((year - first_year) << 9 | month << 5 | day);
    stamp.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
    return stamp;
}

// Reads exactly `digits` decimal digits at `at`; false when they are not there.
bool take_number(std::string_view text, size_t& at, size_t digits, int& value)
{
    if (at + digits > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // `at` moves only when all digits were read, so a failed call leaves the position where it
    // was.
    at += digits;
    return true;
}

bool take_char(std::string_view text, size_t& at, char wanted)
{
    if (at >= text.size() || text[at] != wanted)
        return false;
    ++at;
    return true;
}
} // namespace

std::string format_dos_stamp(DosStamp stamp)
{
    char text[32];
    // Even fields no calendar has, such as month 15 or second 62, fit their two digits, so the
    // text is always 19 characters.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", first_year + (stamp.date >> 9),
                  (stamp.date >> 5) & 0x0F, stamp.date & 0x1F, stamp.time >> 11, (stamp.time >> 5) & 0x3F,
                  (stamp.time & 0x1F) * 2);
    return text;
}

bool parse_dos_stamp(std::string_view text, DosStamp& stamp, std::string& reason)
{
    // Set beforehand for every failure of form below; the range checks replace it. It stays set on
    // success too, so only the return value tells the outcome.
    reason = "a date is YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS";
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    size_t at = 0;
    if (!take_number(text, at, 4, year) || !take_char(text, at, '-') || !take_number(text, at, 2, month) ||
        !take_char(text, at, '-') || !take_number(text, at, 2, day))
        return false;
    // A date alone skips this block and means midnight.
    if (at < text.size()) {
        // A failed take_char does not move `at`, so the second try looks at the same character.
        if (!take_char(text, at, ' ') && !take_char(text, at, 'T'))
            return false;
        if (!take_number(text, at, 2, hour) || !take_char(text, at, ':') || !take_number(text, at, 2, minute))
            return false;
        // Seconds may be left out, but whatever follows the minutes must be a colon and two
        // digits.
        if (at < text.size() && (!take_char(text, at, ':') || !take_number(text, at, 2, second)))
            return false;
        if (at != text.size())
            return false;
    }
    if (year < first_year || year > last_year) {
        reason = "DOS dates run from 1980 to 2107";
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        reason = "no such date or time";
        return false;
    }
    stamp = pack(year, month, day, hour, minute, second);
    return true;
}

DosStamp dos_stamp_of(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    if (year < first_year)
        return pack(first_year, 1, 1, 0, 0, 0);
    if (year > last_year)
        return pack(last_year, 12, 31, 23, 59, 58);
    // A leap second, 60, would pack as 30 and be shown as second 60, so it becomes 58.
    return pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec > 59 ? 58 : local.tm_sec);
}

} // namespace kobc

namespace kobc {

std::time_t time_of_dos_stamp(DosStamp stamp)
{
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0: a packed year of 44 gives 124, which is 2024,
    // and May gives 4.
    local.tm_year = ((stamp.date >> 9) & 0x7F) + 1980 - 1900;
    local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
    local.tm_mday = stamp.date & 0x1F;
    local.tm_hour = (stamp.time >> 11) & 0x1F;
    local.tm_min = (stamp.time >> 5) & 0x3F;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    // A DOS stamp does not say whether summer time held, so mktime is left to work it out.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace kobc

#pragma once
// A host time for a local date and time, as the tests write dates in.

#include <ctime>

inline std::time_t local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1; // whatever the zone's rule for that day is
    return std::mktime(&local);
}

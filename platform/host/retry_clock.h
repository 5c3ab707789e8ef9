#pragma once
// The clock of the line ends that retry a line which went away.

#include <algorithm>
#include <chrono>

using RetryClock = std::chrono::steady_clock;

inline RetryClock::time_point retry_after(int interval_ms) { return RetryClock::now() + std::chrono::milliseconds(interval_ms); }

// Milliseconds until `when`, rounded up so that a wait of that long finds
// the retry due (rounding down would wake early and spin for the rest).
inline int milliseconds_until(RetryClock::time_point when, int most)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - RetryClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

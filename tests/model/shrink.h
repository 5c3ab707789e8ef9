#pragma once
// Shortening a failing request sequence: requests are dropped, in halves,
// quarters and so on down to one at a time, while a replay on a fresh tree
// of the same seed still shows a difference. A replay that fails earlier
// than the end is cut there, so the sequence only shrinks. The number of
// replays is bounded; what is left is the shortest sequence found.

#include "model/request.h"
#include "model/session.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace model {

struct ShrinkResult {
    std::vector<Request> requests;
    SessionResult failure; // the replay of `requests`
    size_t replays = 0;
};

ShrinkResult shrink_failure(uint64_t seed, const SessionResult& failure, size_t most_replays);

// The seed, the difference and the requests, one a line, for a report.
std::string failure_report(uint64_t seed, size_t requests_in_session, const SessionResult& found, const ShrinkResult& shrunk);

} // namespace model

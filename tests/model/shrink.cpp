/*
 * Shortens a failing request sequence by deleting a run of requests, replaying the rest from the
 * same seed, and keeping the deletion if that replay still fails. An accepted replay supplies both
 * the new sequence and the new failure, so the two stay a matching pair in the result. The report
 * then joins the first failure, the settings that reproduce it and the shortened list.
 */
#include "model/shrink.h"

#include <string>

namespace model {

namespace {
SessionResult replay(uint64_t seed, const std::vector<Request>& requests)
{
    FixedRequests source(requests);
    return run_session(seed, source);
}
} // namespace

ShrinkResult shrink_failure(uint64_t seed, const SessionResult& failure, size_t most_replays)
{
    ShrinkResult shrunk;
    shrunk.requests = failure.requests;
    shrunk.failure = failure;
    size_t chunk = shrunk.requests.size() / 2;
    while (chunk >= 1 && shrunk.replays < most_replays) {
        bool dropped = false;
        for (size_t start = 0; start < shrunk.requests.size() && shrunk.replays < most_replays;) {
            std::vector<Request> candidate = shrunk.requests;
            size_t end = std::min(start + chunk, candidate.size());
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(start),
                            candidate.begin() + static_cast<std::ptrdiff_t>(end));
            if (candidate.empty()) {
                start += chunk;
                continue;
            }
            SessionResult result = replay(seed, candidate);
            ++shrunk.replays;
            if (result.failed && !result.requests.empty()) {
                // `start` stays where it is, because the requests behind the gap have moved down
                // to it. If the cut leaves no more than `start` requests, the pass ends.
                shrunk.requests = result.requests; // cut where it failed
                shrunk.failure = result;
                dropped = true;
            } else {
                start += chunk;
            }
        }
        // A pass that dropped something is repeated, with the chunk capped at half of what is left
        // but at least 1. A pass of size 1 that drops nothing halves to 0 and ends the search.
        if (!dropped)
            chunk /= 2;
        else
            chunk = std::min(chunk, shrunk.requests.size() / 2 == 0 ? size_t{1} : shrunk.requests.size() / 2);
    }
    return shrunk;
}

std::string failure_report(uint64_t seed, size_t requests_in_session, const SessionResult& found, const ShrinkResult& shrunk)
{
    std::string report = "The server differs from the model. Seed " + std::to_string(seed) + ", request " +
                         std::to_string(found.requests.size()) + " of the session:\n  " +
                         (found.requests.empty() ? std::string("(before the first request)") : describe(found.requests.back())) +
                         "\n" + found.difference;
    report += "Reproduce: KOB_MODEL_SEED=" + std::to_string(seed) +
              " KOB_MODEL_REQUESTS=" + std::to_string(requests_in_session) + "\n";
    report += "Shortest sequence found (" + std::to_string(shrunk.requests.size()) + " requests, " +
              std::to_string(shrunk.replays) + " replays), on the starting trees of that seed:\n";
    for (size_t i = 0; i < shrunk.requests.size(); ++i)
        report += "  " + std::to_string(i + 1) + ". " + describe(shrunk.requests[i]) + "\n";
    report += "which shows:\n" + shrunk.failure.difference;
    return report;
}

} // namespace model

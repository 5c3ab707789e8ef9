// The model-based random test, in the manner of fsx: seeded random client
// requests through the real request loop on the in-memory line, against
// temporary trees, each checked against the model (every reply byte, every
// console byte, every entry on disk). KOB_MODEL_REQUESTS sets how many
// (10,000 by default), KOB_MODEL_SEED the first seed, KOB_MODEL_SESSION
// the requests per session (1,000). A failure prints its seed and the
// shortest request sequence found that shows it.

#include "support/host_backends.h"
#include "model/session.h"
#include "model/shrink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace model {
namespace {

constexpr uint64_t default_requests = 10000;
constexpr uint64_t default_seed = 20261220;
// A session starts from fresh trees and settings; its seed reproduces it.
constexpr uint64_t default_session_length = 1000;
constexpr size_t most_shrink_replays = 300;

uint64_t from_environment(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

const char* kind_name(RequestKind kind)
{
    static const char* const names[] = {"create", "open", "close", "read", "write", "get byte", "peek byte",
                                        "put byte", "seek", "handle info", "entry get", "entry set", "find",
                                        "rename", "delete", "free space", "change dir", "no request", "key",
                                        "unannounced key", "host change"};
    return names[static_cast<size_t>(kind)];
}

} // namespace

// Shows a request kind by name in the test list.
void PrintTo(RequestKind kind, std::ostream* out) { *out << kind_name(kind); }

namespace {

// The generator's requests with one event the model is not told of, after
// `before` of them.
class RequestsWithEvent final : public RequestSource {
public:
    RequestsWithEvent(uint64_t seed, size_t before, size_t after, RequestKind event)
        : generated_(seed, before + after), before_(before), event_(event)
    {
    }
    std::optional<Request> next(const FileModel& model) override
    {
        if (played_++ == before_) {
            Request request;
            request.kind = event_;
            return request;
        }
        return generated_.next(model);
    }

private:
    GeneratedRequests generated_;
    size_t before_;
    RequestKind event_;
    size_t played_ = 0;
};

TEST(ModelBasedRandomTest, EveryByteAndEveryFileAgreeWithTheModel)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    const uint64_t requests = from_environment("KOB_MODEL_REQUESTS", default_requests);
    const uint64_t first_seed = from_environment("KOB_MODEL_SEED", default_seed);
    const uint64_t session_length = std::max<uint64_t>(1, from_environment("KOB_MODEL_SESSION", default_session_length));

    std::array<KindCount, request_kind_count> counts{};
    uint64_t played = 0;
    uint64_t sessions = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
    uint64_t read_only_sessions = 0;
    for (uint64_t seed = first_seed; played < requests; ++seed, ++sessions) {
        size_t length = static_cast<size_t>(std::min(session_length, requests - played));
        GeneratedRequests source(seed, length);
        SessionResult result = run_session(seed, source);
        played += result.requests.size();
        bytes_sent += result.bytes_sent;
        bytes_received += result.bytes_received;
        read_only_sessions += result.read_only_drives > 0 ? 1 : 0;
        for (size_t kind = 0; kind < request_kind_count; ++kind) {
            counts[kind].played += result.counts[kind].played;
            counts[kind].refused += result.counts[kind].refused;
        }
        if (result.failed) {
            ShrinkResult shrunk = shrink_failure(seed, result, most_shrink_replays);
            FAIL() << failure_report(seed, length, result, shrunk);
        }
    }

    std::printf("%llu requests in %llu sessions (seeds %llu to %llu) agree with the model: 0 differences\n",
                static_cast<unsigned long long>(played), static_cast<unsigned long long>(sessions),
                static_cast<unsigned long long>(first_seed), static_cast<unsigned long long>(first_seed + sessions - 1));
    std::printf("bytes sent %llu, received %llu; %llu sessions with read-only drives\n",
                static_cast<unsigned long long>(bytes_sent), static_cast<unsigned long long>(bytes_received),
                static_cast<unsigned long long>(read_only_sessions));
    // A generator that drifted to requests that are all refused (or all
    // served) would still agree with the model: every kind must have been
    // served, and every kind whose answer can be the error byte refused too
    // (free space and change directory always answer with their code).
    // A run shorter than the default (one seed replayed) need not meet every kind.
    for (size_t kind = 0; played >= default_requests && kind <= static_cast<size_t>(RequestKind::change_dir); ++kind) {
        auto request = static_cast<RequestKind>(kind);
        EXPECT_GT(counts[kind].played, counts[kind].refused) << kind_name(request) << " never served";
        bool always_answered = request == RequestKind::free_space || request == RequestKind::change_dir;
        if (!always_answered) {
            EXPECT_GT(counts[kind].refused, 0u) << kind_name(request) << " never refused";
        }
    }

    std::printf("%-16s %10s %10s\n", "request", "played", "refused");
    for (size_t kind = 0; kind < request_kind_count; ++kind) {
        if (counts[kind].played)
            std::printf("%-16s %10llu %10llu\n", kind_name(static_cast<RequestKind>(kind)),
                        static_cast<unsigned long long>(counts[kind].played),
                        static_cast<unsigned long long>(counts[kind].refused));
    }
}

// The checks themselves: a difference the model cannot foresee must be
// found at the request that shows it, and shrunk to that request alone.
class ModelCheck : public testing::TestWithParam<RequestKind> {};

TEST_P(ModelCheck, AnEventTheModelIsNotToldOfIsFoundAndShrunkToItself)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    const uint64_t seed = default_seed;
    const size_t before = 120;
    RequestsWithEvent source(seed, before, 80, GetParam());
    SessionResult result = run_session(seed, source);
    ASSERT_TRUE(result.failed);
    ASSERT_EQ(result.requests.size(), before + 1) << result.difference;
    EXPECT_EQ(result.requests.back().kind, GetParam());

    ShrinkResult shrunk = shrink_failure(seed, result, most_shrink_replays);
    ASSERT_EQ(shrunk.requests.size(), 1u) << failure_report(seed, before + 80, result, shrunk);
    EXPECT_EQ(shrunk.requests[0].kind, GetParam());
    EXPECT_TRUE(shrunk.failure.failed);
}

INSTANTIATE_TEST_SUITE_P(Events, ModelCheck, testing::Values(RequestKind::unannounced_key, RequestKind::host_change),
                         [](const testing::TestParamInfo<RequestKind>& info) {
                             return info.param == RequestKind::unannounced_key ? std::string("UnforeseenErrorByte")
                                                                               : std::string("FileChangedOnTheHost");
                         });

TEST(ModelReplay, ASeedPlaysTheSameRequestsAndTheirReplayAgrees)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    const uint64_t seed = default_seed + 7;
    GeneratedRequests first_source(seed, 300);
    SessionResult first = run_session(seed, first_source);
    ASSERT_FALSE(first.failed) << first.difference;

    GeneratedRequests second_source(seed, 300);
    SessionResult second = run_session(seed, second_source);
    ASSERT_EQ(first.requests.size(), second.requests.size());
    for (size_t i = 0; i < first.requests.size(); ++i)
        ASSERT_EQ(describe(first.requests[i]), describe(second.requests[i])) << "request " << i;

    // What a shrunk failure is replayed from: the same list, fixed.
    FixedRequests fixed(first.requests);
    SessionResult replayed = run_session(seed, fixed);
    EXPECT_FALSE(replayed.failed) << replayed.difference;
    EXPECT_EQ(replayed.bytes_sent, first.bytes_sent);
    EXPECT_EQ(replayed.bytes_received, first.bytes_received);
}

} // namespace
} // namespace model

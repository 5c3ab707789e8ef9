#pragma once
// One session of the model-based test: a fresh temporary tree, the real
// server in this process and a client that plays requests against it, each
// checked against the model: every reply byte, every console byte, then
// every entry on disk.
//
// How the client drives the server. Everything runs on one thread, the
// server's own: the test calls request_loop(), and the client lives in the
// idle wait (platform/host/idle_wait.h), as a waker registered after the
// emulated machine's. The server's link primitives wait in busy loops that
// sleep in the idle wait whenever no byte has arrived; the client's waker
// is called there, takes what the server sent from the in-memory line and
// looks whether anything is still on its way (bytes pushed but not read,
// staged in the machine, in the USART, in either ring, or queued for the
// line). Two waits in a row with nothing on its way and nothing new sent
// mean the server is waiting for bytes that do not come: the request in
// hand is over (or the server wants more than the model says, which the
// reply then shows). The client then checks it and pushes the next
// request's bytes, or writes a key into the keyboard pipe. At the end it
// writes "q", on which the loop returns. No thread, no lock and no clock
// are involved, so a run is the same every time for its seed.

#include "model/file_model.h"
#include "model/request.h"
#include "model/request_generator.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model {

class RequestSource {
public:
    virtual ~RequestSource() = default;
    // The next request, or none to end the session.
    virtual std::optional<Request> next(const FileModel& model) = 0;
};

// `count` requests of the seeded generator.
class GeneratedRequests final : public RequestSource {
public:
    GeneratedRequests(uint64_t seed, size_t count) : generator_(seed), left_(count) {}
    std::optional<Request> next(const FileModel& model) override;

private:
    RequestGenerator generator_;
    size_t left_;
};

// A fixed list, as a shrunk sequence is replayed.
class FixedRequests final : public RequestSource {
public:
    explicit FixedRequests(std::vector<Request> requests) : requests_(std::move(requests)) {}
    std::optional<Request> next(const FileModel&) override;

private:
    std::vector<Request> requests_;
    size_t next_ = 0;
};

struct KindCount {
    uint64_t played = 0;
    uint64_t refused = 0; // answered with the error byte, as the model foresaw
};

constexpr size_t request_kind_count = static_cast<size_t>(RequestKind::host_change) + 1;

struct SessionResult {
    bool failed = false;
    std::string difference;       // what the server did that the model did not foresee
    std::vector<Request> requests; // as played; when failed, the one that showed it last
    std::array<KindCount, request_kind_count> counts{};
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
    size_t read_only_drives = 0; // how many drives the session protected
};

// What a seed chooses besides the requests: the find attribute, max files,
// -M and the directories on the command line.
struct SessionSettings {
    ModelSettings model;
    std::vector<std::string> options;     // as on the command line
    std::vector<std::string> directories; // for A, B and C
    std::vector<size_t> read_only;        // the read-only drives' slots, as --read-only names them
};
SessionSettings settings_for_seed(uint64_t seed);

SessionResult run_session(uint64_t seed, RequestSource& source);

} // namespace model

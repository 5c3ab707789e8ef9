// The simulated serial line: two directions, each paced at the bit rate.

#include "bench/transfer/line_simulator.h"

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <vector>

namespace bench {

namespace {
constexpr int64_t idle_check_ns = 20'000'000; // how often an idle line looks at the stop flag
constexpr int bits_per_byte = 10;             // start bit, 8 data bits, stop bit

int64_t now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Pending {
    int64_t due;
    uint8_t byte;
};

struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Pending> wire;    // on its way, in order
    std::vector<uint8_t> output; // arrived, not yet taken by `to`
    int64_t wire_free = 0;       // when the last byte on the wire is through
    bool ended = false;          // `from` reported the end
    uint64_t carried = 0;
    int64_t last_handed = -1;    // when the last byte of a burst went to `to`
};

// Writes what `direction` has for its side, `segment_bytes` at a time where
// set; answers how many bytes were taken.
ssize_t write_output(Direction& direction, size_t segment_bytes)
{
    if (segment_bytes == 0)
        return ::write(direction.to, direction.output.data(), direction.output.size());
    size_t taken = 0;
    while (taken < direction.output.size()) {
        size_t piece = std::min(segment_bytes, direction.output.size() - taken);
        ssize_t written = ::write(direction.to, direction.output.data() + taken, piece);
        if (written <= 0)
            return taken > 0 ? static_cast<ssize_t>(taken) : written;
        taken += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(taken);
}

void hand_over_due(Direction& direction, int64_t now, size_t segment_bytes, SimulatorStats& stats)
{
    while (!direction.wire.empty() && direction.wire.front().due <= now) {
        direction.output.push_back(direction.wire.front().byte);
        direction.wire.pop_front();
    }
    if (direction.output.empty())
        return;
    ssize_t written = write_output(direction, segment_bytes);
    if (written > 0) {
        direction.carried += static_cast<uint64_t>(written);
        direction.output.erase(direction.output.begin(), direction.output.begin() + written);
        if (direction.output.empty() && direction.wire.empty()) {
            direction.last_handed = now_ns();
            stats.last_late_total_ns += static_cast<uint64_t>(std::max<int64_t>(0, direction.last_handed - direction.wire_free));
            ++stats.bursts;
        }
    }
}

bool idle(const Direction& direction) { return direction.wire.empty() && direction.output.empty(); }

// `toward` is the direction that carries bytes to the side `direction` reads.
void take_input(Direction& direction, Direction& toward, const SimulatorOptions& options, int64_t byte_ns,
                uint64_t& answer_total_ns, uint64_t& answers)
{
    bool starts_answer = idle(direction) && idle(toward) && toward.last_handed >= 0;
    size_t waiting = direction.wire.size() + direction.output.size();
    if (waiting >= options.window)
        return;
    uint8_t buffer[4096];
    size_t room = std::min(sizeof buffer, options.window - waiting);
    ssize_t got = ::read(direction.from, buffer, room);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        direction.ended = true;
        return;
    }
    if (got < 0)
        return;
    int64_t now = now_ns();
    if (starts_answer) {
        answer_total_ns += static_cast<uint64_t>(now - toward.last_handed);
        ++answers;
        toward.last_handed = -1;
    }
    for (ssize_t i = 0; i < got; ++i) {
        int64_t start = std::max(now, direction.wire_free);
        direction.wire_free = start + byte_ns;
        direction.wire.push_back({direction.wire_free, buffer[i]});
    }
}
} // namespace

SimulatorStats run_line_simulator(int side_a, int side_b, const SimulatorOptions& options, const std::atomic<bool>& stop)
{
    // Timers of this thread wake when asked, not up to 50 us later.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    SimulatorStats stats;
    int64_t byte_ns = options.bits_per_second == 0
                          ? 0
                          : static_cast<int64_t>(1e9 * bits_per_byte / options.bits_per_second + 0.5);
    Direction directions[2];
    directions[0].from = side_a;
    directions[0].to = side_b;
    directions[1].from = side_b;
    directions[1].to = side_a;
    size_t window = options.window;

    while (!stop.load(std::memory_order_relaxed)) {
        int64_t now = now_ns();
        for (Direction& direction : directions)
            hand_over_due(direction, now, options.segment_bytes, stats);

        // Sleep until bytes are due: those in the middle of a burst go out
        // together about every `batch_ns`, as a UART's FIFO hands them on;
        // the last one of a burst, which the other side answers, on time.
        int64_t wait_ns = idle_check_ns;
        int64_t now_after = now_ns();
        for (const Direction& direction : directions) {
            if (direction.wire.empty())
                continue;
            int64_t first = direction.wire.front().due - now_after;
            int64_t last = direction.wire.back().due - now_after;
            wait_ns = std::min(wait_ns, std::max<int64_t>(0, std::min(std::max(first, options.batch_ns), last)));
        }
        if (byte_ns == 0 && options.spin_unthrottled)
            wait_ns = 0; // a relay that never sleeps adds no wake-up of its own

        pollfd descriptors[4];
        Direction* owners[4];
        nfds_t count = 0;
        for (Direction& direction : directions) {
            if (!direction.ended && direction.wire.size() + direction.output.size() < window) {
                descriptors[count] = {direction.from, POLLIN, 0};
                owners[count++] = &direction;
            }
            if (!direction.output.empty()) {
                descriptors[count] = {direction.to, POLLOUT, 0};
                owners[count++] = nullptr;
            }
        }
        if (wait_ns == 0)
            ::sched_yield(); // the kernel worker that moves pseudo-terminal data may want this processor
        timespec timeout = {static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
        int ready = ::ppoll(descriptors, count, &timeout, nullptr);
        if (ready <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!owners[i] || !(descriptors[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            size_t side = owners[i] == &directions[0] ? 0 : 1; // direction 0 reads side a
            take_input(*owners[i], directions[1 - side], options, byte_ns, stats.answer_total_ns[side],
                       stats.answers[side]);
        }
    }
    stats.bytes[0] = directions[0].carried;
    stats.bytes[1] = directions[1].carried;
    return stats;
}

} // namespace bench

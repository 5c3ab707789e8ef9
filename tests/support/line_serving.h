#pragma once
// A line end driven the way the server's idle loop drives it, for the tests
// of a line end alone: what it reads is taken, and between reads the wait
// sleeps on its items (os_wait.h), at most 50 ms at a time, then
// after_poll and a flush.

#include "platform/host/line_end.h"
#include "platform/host/os_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace test_support {

// Runs the waits, appending what the line reads to `received`, until
// `done` holds or `limit_ms` has passed; answers `done`'s last answer.
template <typename Done>
bool serve_line_until(LineEnd& line, std::vector<uint8_t>& received, Done done, int limit_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        uint8_t buffer[1024];
        size_t count;
        while ((count = line.read(buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + count);
        if (done() || std::chrono::steady_clock::now() >= deadline)
            return done();
        std::vector<WaitItem> items;
        line.add_poll_descriptors(items);
        int retry = line.retry_timeout_ms();
        int timeout = line.holds_input() ? 0 : std::min(retry < 0 ? 50 : retry, 50);
        wait_for_items(items.data(), items.size(), timeout);
        line.after_poll(items.data(), items.size());
        line.flush();
    }
}

} // namespace test_support

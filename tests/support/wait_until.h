#pragma once
// Waiting for something another process or the server does: the condition
// is asked again every few milliseconds until it holds or the time is up.
// The time only bounds a wait that fails; no test depends on how long one
// takes.

#include <chrono>
#include <thread>

namespace test_support {

constexpr int wait_poll_interval_ms = 5;

inline void sleep_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(wait_poll_interval_ms)); }

// Repeats `done` until it holds or `timeout_ms` passed; answers the last result.
template <typename Done>
bool wait_until(int timeout_ms, Done done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_a_little();
    }
}

} // namespace test_support

#pragma once
// Sleeping through the rest of a block on a terminal line. A terminal's
// reader is woken by the kernel at every delivery, whatever VMIN says (VMIN
// only keeps poll from returning), and a pseudo-terminal's master has no
// VMIN at all; so where the line end knows how many bytes are still to
// come in one piece, it leaves its descriptor out of the wait for the time
// they need at the line's speed, less a margin of bytes, and only then
// gathers the rest as before. A peer that does not pace (a pty client, an
// emulator without timing) has written the piece already: the bytes that
// are there count, and when all are, there is no sleep at all. Hang-ups
// are still seen: the descriptor stays in the wait without POLLIN.

#include "platform/host/retry_clock.h"

#include <cstddef>
#include <cstdint>

class GatherDeadline {
public:
    // Bytes whose time on the line is not slept, so the wait is awake when
    // the last of them arrives.
    static constexpr size_t margin_bytes = 2;

    // Before a wait: `bytes` are still to come in one piece, `waiting` of
    // them are in the kernel already, the line runs at `bits_per_second`.
    // A piece is slept through once; the same piece again keeps the plan.
    void plan(size_t bytes, size_t waiting, uint32_t bits_per_second);
    // The descriptor is left out of the wait for input now.
    bool sleeping() const;
    // Ends the sleep at once (the line hung up).
    void wake() { active_ = false; }
    // Milliseconds until the sleep ends; -1 when there is none.
    int timeout_ms() const;

private:
    bool active_ = false;
    size_t planned_for_ = 0;
    RetryClock::time_point until_{};
};

// Bytes waiting to be read on a terminal descriptor (0 when it cannot tell).
size_t terminal_bytes_waiting(int fd);

#pragma once
// Sleeping through the rest of a block. Where a line end knows how many
// bytes are still to come in one piece, its wait for them ends by a
// deadline: the time they need at the line's speed, less a margin on a
// terminal, plus a margin on a socket (whose wait ends as soon as they are
// all there, see receive_threshold.h). Then
// it takes what has come and waits for the rest, with a new deadline for
// what is still missing wherever some came meanwhile. It never waits past
// a deadline for a byte count: a terminal's reader is woken by the kernel
// at every delivery whatever VMIN says, and a pseudo-terminal's master has
// no VMIN at all, so a terminal leaves its descriptor out of the wait
// until the deadline; on a socket a count can be held back for ever by the
// peer's segment size (a bridge that sends one byte per segment, a small
// send buffer, a delayed ACK: the peer sends no more until the reader has
// read and acknowledged), so a socket waits for it only until the
// deadline.
//
// A peer that does not pace (a pty client, an emulator without timing) has
// written the piece already: the bytes that are there count, and when all
// are, there is no sleep at all. On a socket such a peer's piece may still
// come a byte per segment, held back by the ACKs that a reader who does not
// read delays: a socket whose last piece came whole in less than three
// quarters of its line time is not slept through (its reader takes what
// comes), until a piece comes at the line's pace again. A peer slower than
// the line is taken as it comes: a sleep ended without anything new waits
// for the next byte.
// Hang-ups are still seen: the descriptor stays in the wait.

#include "platform/host/retry_clock.h"

#include <cstddef>
#include <cstdint>

class GatherDeadline {
public:
    // Where the peer's kernel waits for acknowledgements (a socket), bytes
    // that are not read are not acknowledged: a peer with a small send
    // buffer stops until they are. Such a deadline keeps its sleeps no
    // longer than the peer kept pace through: a sleep at whose end the peer
    // was behind the line halves the longest, one at whose end it kept pace
    // lengthens it by an eighth (at least a step).
    void set_reads_acknowledge(bool on) { reads_acknowledge_ = on; }
    // The last piece came whole and a new one begins: its plan is dropped,
    // what was learnt of the peer's pace stays.
    void forget_plan();

    // Bytes whose time on the line is not slept, so the wait is awake when
    // the last of them arrives...
    static constexpr size_t margin_bytes = 2;
    // ...and at least this long: the wait's timeout is rounded up to the
    // millisecond, and a process that slept through a block wakes a few
    // hundred microseconds late on a busy host.
    static constexpr uint32_t margin_us = 2000;

    // Before a wait: `bytes` are still to come in one piece, `waiting` of
    // them are in the kernel already, the line runs at `bits_per_second`.
    // A piece is slept through once; the same piece again (nothing came)
    // keeps the plan, fewer bytes still to come plan a sleep for them.
    void plan(size_t bytes, size_t waiting, uint32_t bits_per_second);
    // The deadline has not passed: a terminal leaves its descriptor out of
    // the wait for input, a socket may wait for the whole rest.
    bool sleeping() const;
    // Ends the sleep at once (the line hung up).
    void wake() { active_ = false; }
    // Milliseconds until the sleep ends; -1 when there is none.
    int timeout_ms() const;

    // `bytes` were read from the descriptor: on a socket they time the piece
    // they belong to (see above).
    void took(size_t bytes);
    // The last piece timed came at the line's pace or slower (see above).
    bool peer_paces() const { return peer_paces_; }
    // Bytes of the piece being timed that are still to be read (0: none).
    size_t piece_left() const { return piece_left_; }
    // On a socket: no piece has come whole within its sleep yet, or the
    // last one slept through did not (the peer waited for ACKs: a new
    // connection's congestion window, a small send buffer). Such a peer's
    // next sleeps ask for quick ACKs; one that keeps pace is spared the
    // system call and the ACK it sends.
    bool peer_stalls() const { return peer_stalls_; }

    // The longest sleep now, in microseconds (see set_reads_acknowledge).
    uint64_t longest_sleep_us() const { return longest_sleep_us_; }

    static constexpr uint64_t shortest_sleep_us = 2 * margin_us;
    static constexpr uint64_t sleep_step_us = 500;
    // Bytes come a delivery at a time (a UART's FIFO, a bridge's timer):
    // this much late still counts as keeping pace.
    static constexpr uint64_t delivery_us = 1000;
    // A piece shorter on the line than this is not timed: a delivery's
    // jitter would decide.
    static constexpr uint64_t shortest_timed_us = 4 * margin_us;

private:
    void judge_the_last_sleep(size_t missing);
    void time_the_piece(size_t bytes, size_t missing);

    bool reads_acknowledge_ = false;
    bool active_ = false;
    bool judged_ = true; // the last sleep's end was looked at
    size_t planned_for_ = 0;
    size_t missing_at_plan_ = 0;
    uint32_t bits_per_second_ = 0;
    RetryClock::time_point planned_at_{};
    RetryClock::time_point until_{};
    uint64_t longest_sleep_us_ = UINT64_MAX;
    bool peer_paces_ = true;
    bool peer_stalls_ = true;
    size_t piece_left_ = 0; // bytes of the piece timed still to be read
    uint64_t piece_line_us_ = 0;
    bool piece_slept_ = false;   // a sleep was planned for it
    bool piece_overran_ = false; // and it was read after one ended
    RetryClock::time_point piece_started_{};
};

// Bytes waiting to be read on a descriptor, a terminal or a socket (0 when
// it cannot tell).
size_t terminal_bytes_waiting(int fd);

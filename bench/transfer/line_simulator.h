#pragma once
// A simulated serial line between two descriptors (pseudo-terminal masters
// or socket ends): each direction carries bytes at a bit rate, 10 bits per
// byte as 8N1 framing takes, independently of the other (full duplex).
//
// Principles of operation: a byte read from one side at time t starts on
// the wire when the wire of its direction is free, at max(t, free), and is
// due at the other side when its last bit is through, one byte time later;
// so a burst arrives at one byte per byte time and a lone byte one byte
// time after it was sent, as on a cable. Bytes are read as soon as they
// come (at most `window` wait, as in a kernel's serial buffer; the sender's
// own buffer holds the rest). The loop sleeps in ppoll, its timer slack set
// to nothing: bytes in the middle of a burst go out together about every
// `batch_ns`, as a UART's FIFO hands them on, and the last byte of a burst,
// the one the other side answers, when it is due. So the simulator wakes
// about a thousand times a second per busy direction, not once per byte. A
// bit rate of 0 relays at once (unthrottled), spinning. A side whose
// descriptor reports the end (a socket closed) stops being read.
//
// Besides the bytes carried it measures how late the last byte of each
// burst was handed over (against when it was due: the simulator's own
// share of a turnaround) and each side's answer time: from
// handing the last byte of a burst to a side, with nothing else on the way,
// to reading the first byte that side sends after it. That is the side's
// turnaround with the line's two hops and the simulator's wake-up in it.
//
// With `segment_bytes` set, bytes are handed on at most that many per write:
// 1 makes a TCP end (TCP_NODELAY) carry one byte per segment, as a
// serial-over-TCP bridge that forwards what its UART gives it does.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bench {

struct SimulatorStats {
    uint64_t bytes[2] = {0, 0};    // carried a to b, b to a
    uint64_t last_late_total_ns = 0; // how much later than due the last byte of each burst was handed over
    uint64_t bursts = 0;
    uint64_t answer_total_ns[2] = {0, 0}; // side a, side b
    uint64_t answers[2] = {0, 0};
};

struct SimulatorOptions {
    uint32_t bits_per_second = 0; // 0: unthrottled
    size_t window = 4096;
    int64_t batch_ns = 1'000'000;
    bool spin_unthrottled = true; // an unthrottled relay spins all the time
    size_t segment_bytes = 0;     // at most this many bytes per write; 0: all that are due
};

// Carries bytes between `side_a` and `side_b` until `stop` is set.
SimulatorStats run_line_simulator(int side_a, int side_b, const SimulatorOptions& options,
                                  const std::atomic<bool>& stop);

} // namespace bench

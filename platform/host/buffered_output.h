#pragma once
// Output of a host line end, coalesced: write() queues bytes here and
// flush() hands them to the host in one system call (more only when the host
// takes part of them), so a 131-byte block costs a few system calls, not one
// per byte. The bytes always lie in one piece, so a flush is one write.

#include "platform/host/descriptor_io.h"

#include <array>
#include <cstddef>
#include <cstdint>

class BufferedOutput {
public:
    static constexpr size_t capacity = 4096;

    // Takes as many of `count` bytes as there is room for; answers how many.
    size_t append(const uint8_t* data, size_t count);
    // Writes queued bytes until none is left or the host takes no more.
    // `ended` when the far end has gone (the bytes stay queued: the caller
    // decides whether to drop them).
    IoOutcome flush_to(int fd, WriteCall call);

    // The write of every line end: queues `count` bytes and, each time the
    // queue fills, hands it on with `flush` (the line end's own, which
    // notices a far end that has gone). Stops when `flush` leaves the queue
    // full (the host takes no more now) or `open` turns false (the line has
    // gone); answers how many bytes were queued.
    template <typename Flush, typename Open>
    size_t queue_flushing(const uint8_t* data, size_t count, Flush flush, Open open)
    {
        size_t taken = 0;
        while (open() && taken < count) {
            taken += append(data + taken, count - taken);
            if (taken == count)
                break;
            flush();
            if (full())
                break;
        }
        return taken;
    }

    bool pending() const { return begin_ != end_; }
    bool full() const { return end_ - begin_ == capacity; }
    size_t size() const { return end_ - begin_; }
    void discard() { begin_ = end_ = 0; }

private:
    std::array<uint8_t, capacity> bytes_{};
    size_t begin_ = 0; // first queued byte
    size_t end_ = 0;   // one past the last queued byte
};

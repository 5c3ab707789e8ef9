#pragma once
// Output of a line end that hands its bytes on in one piece at a time (an
// overlapped write, a non-blocking send): write() queues them here, at
// most `capacity`, and each time the queue fills it is handed on, as
// BufferedOutput does for a descriptor's line ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Queues `count` bytes of `data` in `queue`; each time it holds `capacity`
// bytes, `flush` hands them on. Stops when `flush` leaves it full (the host
// takes no more now) or `open` turns false (the line has gone); answers
// how many bytes were queued.
template <typename Flush, typename Open>
size_t queue_flushing(std::vector<uint8_t>& queue, size_t capacity, const uint8_t* data, size_t count, Flush flush,
                      Open open)
{
    size_t taken = 0;
    while (open() && taken < count) {
        size_t now = std::min(capacity - std::min(capacity, queue.size()), count - taken);
        queue.insert(queue.end(), data + taken, data + taken + now);
        taken += now;
        if (taken == count)
            break;
        flush();
        if (queue.size() >= capacity)
            break;
    }
    return taken;
}

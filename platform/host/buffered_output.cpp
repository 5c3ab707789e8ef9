#include "platform/host/buffered_output.h"

#include <algorithm>
#include <cstring>

size_t BufferedOutput::append(const uint8_t* data, size_t count)
{
    if (begin == end)
        begin = end = 0;
    if (capacity - end < count && begin > 0) {
        // Move what waits to the front so the queue stays in one piece.
        std::memmove(bytes.data(), bytes.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    size_t taken = std::min(count, capacity - end);
    if (taken > 0)
        std::memcpy(bytes.data() + end, data, taken);
    end += taken;
    return taken;
}

IoOutcome BufferedOutput::flush_to(int fd, WriteCall call)
{
    while (begin != end) {
        IoResult result = write_some(fd, bytes.data() + begin, end - begin, call);
        if (result.outcome != IoOutcome::moved)
            return result.outcome;
        begin += result.count;
    }
    begin = end = 0;
    return IoOutcome::moved;
}

/*
 * Keeps the waiting bytes as one run between two indexes of a fixed array; append adds at its tail
 * and flush_to takes from its head.
 */
#include "platform/host/buffered_output.h"

#include <algorithm>
#include <cstring>

size_t BufferedOutput::append(const uint8_t* data, size_t count)
{
    if (begin_ == end_)
        begin_ = end_ = 0;
    // With begin_ 3000 and end_ 4000, 200 new bytes exceed the 96 left at the tail; moving the
    // 1000 waiting bytes to 0 makes room.
    if (capacity - end_ < count && begin_ > 0) {
        // Move what waits to the front so the queue stays in one piece.
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t taken = std::min(count, capacity - end_);
    if (taken > 0)
        std::memcpy(bytes_.data() + end_, data, taken);
    end_ += taken;
    return taken;
}

IoOutcome BufferedOutput::flush_to(int fd, WriteCall call)
{
    while (begin_ != end_) {
        IoResult result = write_some(fd, bytes_.data() + begin_, end_ - begin_, call);
        if (result.outcome != IoOutcome::moved)
            return result.outcome;
        begin_ += result.count;
    }
    begin_ = end_ = 0;
    return IoOutcome::moved;
}

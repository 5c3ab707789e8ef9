/*
 * Turns the bytes a block still lacks into a wake-up time, which sleeping() and timeout_ms()
 * compare with the clock.
 */
#include "platform/host/gather_deadline.h"

#include "platform/host/descriptor_io.h"

#include <sys/ioctl.h>

namespace {
constexpr uint64_t bits_per_byte = 10; // start, 8 data, stop: what the line takes per byte at least
}

void GatherDeadline::plan(size_t bytes, size_t waiting, uint32_t bits_per_second)
{
    if (bytes <= margin_bytes + 1 || bits_per_second == 0 || waiting + margin_bytes >= bytes) {
        active_ = false;
        // Forgotten, so a later piece of equal size is planned afresh.
        planned_for_ = 0;
        return;
    }
    if (bytes == planned_for_)
        return; // the same piece: asleep still, or slept already
    planned_for_ = bytes;
    // Cannot wrap below zero: the first test returned when waiting plus margin reached bytes.
    uint64_t to_sleep = bytes - waiting - margin_bytes;
    // 100 bytes, 10 waiting, at 9600 bit/s: 88 * 10 * 1000000 / 9600 = 91666 microseconds.
    auto sleep = std::chrono::microseconds(to_sleep * bits_per_byte * 1'000'000 / bits_per_second);
    until_ = RetryClock::now() + sleep;
    active_ = true;
}

bool GatherDeadline::sleeping() const { return active_ && RetryClock::now() < until_; }

int GatherDeadline::timeout_ms() const
{
    if (!sleeping())
        return -1;
    return milliseconds_until(until_, 1000);
}

size_t terminal_bytes_waiting(int fd)
{
    int count = 0;
    // A failed query reads as nothing waiting, which gives plan() its longest sleep.
    return ioctl_retrying(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

#include "platform/host/gather_deadline.h"

#include "platform/host/descriptor_io.h"

#include <sys/ioctl.h>

#include <algorithm>

namespace {
constexpr uint64_t bits_per_byte = 10; // start, 8 data, stop: what the line takes per byte at least

uint64_t line_time_us(size_t bytes, uint32_t bits_per_second)
{
    return bytes * bits_per_byte * 1'000'000 / bits_per_second;
}
} // namespace

// Whether the peer kept pace through the sleep that ended: as many bytes
// came as the line carries in that time, less the margin.
void GatherDeadline::judge_the_last_sleep(size_t missing)
{
    if (judged_ || !reads_acknowledge_ || RetryClock::now() < until_)
        return;
    judged_ = true;
    uint32_t bits_per_second = bits_per_second_;
    auto slept = std::chrono::duration_cast<std::chrono::microseconds>(until_ - planned_at_).count();
    size_t came = missing_at_plan_ > missing ? missing_at_plan_ - missing : 0;
    size_t due = std::min(missing_at_plan_, static_cast<size_t>(static_cast<uint64_t>(slept) * bits_per_second / bits_per_byte / 1'000'000));
    uint64_t longest = std::min<uint64_t>(longest_sleep_us_, static_cast<uint64_t>(slept));
    size_t late_allowed = static_cast<size_t>(delivery_us * bits_per_second / bits_per_byte / 1'000'000) + margin_bytes;
    if (came + late_allowed < due)
        longest_sleep_us_ = std::max(shortest_sleep_us, longest / 2);
    else if (longest_sleep_us_ != UINT64_MAX) // an eighth, so one late delivery is soon forgotten
        longest_sleep_us_ += std::max(sleep_step_us, longest_sleep_us_ / 8);
}

void GatherDeadline::plan(size_t bytes, size_t waiting, uint32_t bits_per_second)
{
    size_t missing = bytes > waiting ? bytes - waiting : 0;
    // More to come than the last piece had: that one is over.
    judge_the_last_sleep(bytes > planned_for_ ? 0 : missing);
    bits_per_second_ = bits_per_second;
    time_the_piece(bytes, missing);
    if (missing <= margin_bytes || bits_per_second == 0 || !peer_paces_) {
        active_ = false;
        planned_for_ = 0;
        return;
    }
    // The same piece with nothing new: asleep still, or slept already and
    // waiting for the next byte. Bytes that came since ask for a new sleep.
    if (bytes == planned_for_ && missing >= missing_at_plan_)
        return;
    planned_for_ = bytes;
    missing_at_plan_ = missing;
    uint64_t margin = std::max<uint64_t>(line_time_us(margin_bytes, bits_per_second), margin_us);
    // A sleep shorter than the margin would end late more often than it
    // saves a wake-up: the wait is rounded up to the millisecond.
    uint64_t needed = line_time_us(missing, bits_per_second);
    active_ = needed >= 2 * margin;
    // A socket's wait ends as soon as the whole rest is there: its deadline
    // only bounds it, a margin after the rest is due.
    uint64_t sleep = reads_acknowledge_ ? needed + margin : needed - margin;
    sleep = active_ ? std::min(sleep, longest_sleep_us_) : 0;
    planned_at_ = RetryClock::now();
    until_ = planned_at_ + std::chrono::microseconds(sleep);
    judged_ = !active_;
    piece_slept_ = piece_slept_ || active_;
}

// A socket times each piece from its first plan until its last byte is
// read; the same piece planned again (fewer bytes for what was read) goes on.
void GatherDeadline::time_the_piece(size_t bytes, size_t missing)
{
    if (!reads_acknowledge_ || bits_per_second_ == 0 || bytes == piece_left_)
        return;
    piece_left_ = bytes;
    piece_line_us_ = line_time_us(missing, bits_per_second_);
    piece_started_ = RetryClock::now();
    piece_slept_ = false;
    piece_overran_ = false;
}

void GatherDeadline::took(size_t bytes)
{
    if (piece_left_ == 0)
        return;
    RetryClock::time_point now = RetryClock::now();
    if (active_ && now >= until_)
        piece_overran_ = true; // read at the sleep's end, not woken by the whole rest
    piece_left_ -= std::min(bytes, piece_left_);
    if (piece_left_ > 0)
        return;
    if (piece_slept_)
        peer_stalls_ = piece_overran_;
    if (piece_line_us_ < shortest_timed_us)
        return;
    auto took_us = std::chrono::duration_cast<std::chrono::microseconds>(now - piece_started_).count();
    peer_paces_ = static_cast<uint64_t>(took_us) * 4 >= piece_line_us_ * 3;
}

void GatherDeadline::forget_plan()
{
    judge_the_last_sleep(0); // the piece it was for is over
    active_ = false;
    planned_for_ = 0;
    piece_left_ = 0;
    judged_ = true;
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

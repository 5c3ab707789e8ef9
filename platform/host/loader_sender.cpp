/*
 * Feeds a loader's text to a line one byte per step, paced by a steady clock. The caller repeats
 * step between idle waits; before_wait gives the time left until the next byte is due. byte_ready
 * refills the buffer from the source and, at its end, finishes the sending; a read error or a far
 * end lost midway abandons it. Both ways out set finished_, after which step does nothing.
 */
#include "platform/host/loader_sender.h"

#include "platform/host/line_events.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr auto progress_interval = std::chrono::milliseconds(200);
constexpr size_t buffer_size = 4096;
} // namespace

LoaderSender::LoaderSender(LineEnd& line, LoaderSource& source, size_t size, int pace_ms, std::string name,
                           std::string line_name)
    : line_(line)
    , source_(source)
    , size_(size)
    , buffer_(buffer_size)
    , pace_(pace_ms)
    , name_(std::move(name))
    , line_name_(std::move(line_name))
    , progress_on_terminal_(::isatty(STDERR_FILENO) == 1)
{
    // The registration holds a bare pointer to this object, so the destructor must take it back.
    idle_add_waker(this);
}

LoaderSender::~LoaderSender() { idle_remove_waker(this); }

void LoaderSender::step()
{
    if (finished_)
        return;
    // Before the first byte an absent far end is only waited for, and that is said once. After it,
    // the receiver holds a part, so the sending cannot resume.
    if (!line_.far_end_present()) {
        if (position_ > 0) {
            abandon("the line went away");
            return;
        }
        if (!said_waiting_)
            line_event("%s: waiting for the far end to send %s", line_name_.c_str(), name_.c_str());
        said_waiting_ = true;
        return;
    }
    if (!said_start_) {
        line_event("sending %s to %s: %zu bytes, one every %lld ms", name_.c_str(), line_name_.c_str(), size_,
                   static_cast<long long>(pace_.count()));
        said_start_ = true;
        // Set only once a far end is there, so the time finish reports leaves out the wait for it.
        started_ = Clock::now();
        next_due_ = started_;
    }
    if (Clock::now() < next_due_)
        return;
    if (line_.output_pending()) {
        line_.flush(); // the last byte waits for the host (flow control holds it)
        return;
    }
    if (!byte_ready())
        return;
    // A byte not taken moves no counter, so a later step offers the same one again.
    if (line_.write(&buffer_[buffer_at_], 1) != 1)
        return; // the host takes nothing now: the wait wakes when it does
    line_.flush();
    ++buffer_at_;
    ++position_;
    next_due_ = Clock::now() + pace_;
    show_progress(false);
    // The end is known once the source says so: looked for now, so the
    // end is said with the last byte.
    if (buffer_at_ == buffered_)
        static_cast<void>(byte_ready());
}

bool LoaderSender::byte_ready()
{
    if (buffer_at_ < buffered_)
        return true;
    if (source_ended_)
        return false;
    Failure failure;
    long got = source_.next(buffer_.data(), buffer_.size(), failure);
    // Both indexes restart with each read; after an end or error they are equal, meaning an empty
    // buffer.
    buffer_at_ = 0;
    buffered_ = got > 0 ? static_cast<size_t>(got) : 0;
    if (got > 0)
        return true;
    if (got < 0) {
        abandon(("it cannot be read: " + failure_message(failure)).c_str());
        return false;
    }
    // An empty source also ends here, on the first step that asks for a byte, and is reported as 0
    // bytes sent.
    source_ended_ = true;
    if (!finished_)
        finish();
    return false;
}

void LoaderSender::abandon(const char* why)
{
    if (finished_)
        return;
    // The last progress print ends its terminal line, so the event below starts on a fresh one.
    show_progress(true);
    finished_ = true;
    line_event("%s not sent whole: %s after %zu of %zu bytes", name_.c_str(), why, position_, size_);
}

void LoaderSender::finish()
{
    show_progress(true);
    finished_ = true;
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    line_event("sent %s to %s: %zu bytes in %.1f s", name_.c_str(), line_name_.c_str(), position_, seconds);
}

void LoaderSender::show_progress(bool last)
{
    if (!progress_on_terminal_)
        return;
    Clock::time_point now = Clock::now();
    // At a pace of 8 ms, about one byte in 25 redraws the line.
    if (!last && now - progress_shown_ < progress_interval)
        return;
    progress_shown_ = now;
    std::fprintf(stderr, "\rkob: sending %s: %zu of %zu bytes%s", name_.c_str(), position_, size_, last ? "\n" : "");
}

int LoaderSender::before_wait(std::vector<WaitItem>&)
{
    // Woken by the line (a client, room for output) or when the next byte is due.
    if (finished_ || !said_start_ || line_.output_pending())
        return -1;
    // Rounded up: with 0.3 ms left, 0 would wake step too early and spin, while 1 wakes it when
    // the byte is due.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(next_due_ - Clock::now()).count();
    return remaining > 0 ? static_cast<int>(remaining) : 0;
}

void LoaderSender::after_wait(const WaitItem*, size_t) {}

#pragma once
// A loader sent to the pocket computer's BASIC before the server serves
// (kob --send=FILE): the user types LOAD "COM:" there, kob writes the
// program's text to the line, and RUN starts it.
//
// Principles of operation:
// - The bytes come from a LoaderSource a piece at a time, so a loader of
//   any size costs the same memory. Its caller has opened and read the
//   file through once before any line is opened (entry/loader_file.h), so
//   a file that cannot be sent ends kob at once, and knows the bytes'
//   count for the messages.
// - The bytes go to the host line end itself, at the speed, frame and
//   flow control the line has (the emulated port set them), one at a time:
//   each is handed to the host, then the next waits the pace (default 8 ms),
//   which a BASIC that stores each line as it comes needs. The pace is
//   measured from the moment a byte was handed on, so the gaps are never
//   shorter, however late a wait wakes.
// - It waits for a far end first (a TCP client, a client on kob's pty, a
//   device that is there); a far end that goes away before the last byte
//   abandons the loader (the BASIC has a part of it): sent() is false.
// - Between bytes it sleeps in the idle wait: it registers as a waker that
//   asks to be woken when the next byte is due.
// - Standard error shows the start and the end as line events, and on a
//   terminal a progress line between them.

#include "platform/base/failure.h"
#include "platform/host/idle_wait.h"
#include "platform/host/line_end.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr int default_send_pace_ms = 8;
constexpr uint8_t loader_end_of_file = 0x1A; // what ends LOAD "COM:"

// Where a loader's bytes come from, in order.
class LoaderSource {
public:
    virtual ~LoaderSource() = default;
    // Up to `capacity` of the next bytes into `buffer`: their count, 0 at
    // the end, or -errno when the rest cannot be had (`failure` says why).
    virtual long next(uint8_t* buffer, size_t capacity, Failure& failure) = 0;
};

class LoaderSender final : public IdleWaker {
public:
    using Clock = std::chrono::steady_clock;

    // `size` (the bytes `source` gives), `name` and `line_name` are for
    // the messages only.
    LoaderSender(LineEnd& line, LoaderSource& source, size_t size, int pace_ms, std::string name, std::string line_name);
    ~LoaderSender() override;
    LoaderSender(const LoaderSender&) = delete;
    LoaderSender& operator=(const LoaderSender&) = delete;

    // Sends the next byte if it is due and the line takes it; call between
    // waits until done().
    void step();
    bool done() const { return finished_; }
    // Every byte was handed to the line.
    bool sent() const { return finished_ && source_ended_; }
    // Gives up (a key asked the server to end): the end is said as for a
    // line that went away.
    void abandon(const char* why);

    int before_wait(std::vector<WaitItem>& descriptors) override;
    void after_wait(const WaitItem* descriptors, size_t count) override;

private:
    void show_progress(bool last);
    void finish();
    // The next byte to send is in the buffer; false once there is none.
    bool byte_ready();

    LineEnd& line_;
    LoaderSource& source_;
    const size_t size_;
    std::vector<uint8_t> buffer_;
    size_t buffered_ = 0;    // bytes of buffer_ that hold the source's
    size_t buffer_at_ = 0;   // the next of them to send
    bool source_ended_ = false;
    const std::chrono::milliseconds pace_;
    const std::string name_;
    const std::string line_name_;
    size_t position_ = 0; // bytes handed to the line
    bool finished_ = false;
    bool said_waiting_ = false;
    bool said_start_ = false;
    bool progress_on_terminal_ = false;
    Clock::time_point next_due_{};
    Clock::time_point started_{};
    Clock::time_point progress_shown_{};
};

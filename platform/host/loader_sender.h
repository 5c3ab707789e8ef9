#pragma once
// A loader sent to the pocket computer's BASIC before the server serves
// (kob --send=FILE): the user types LOAD "COM:" there, kob writes the
// program's text to the line, and RUN starts it.
//
// Principles of operation:
// - The file is read whole before any line is opened, so a file that
//   cannot be read ends kob at once. Its lines end in CR LF, as BASIC
//   reads them (a bare LF becomes CR LF; CR LF stays), and it ends with
//   1Ah, the end of file that ends LOAD (added where it is missing).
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

#include "platform/host/idle_wait.h"
#include "platform/host/line_end.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

constexpr int default_send_pace_ms = 8;
constexpr uint8_t loader_end_of_file = 0x1A;

// The bytes to send for a loader file's `text`: bare LF turned into CR LF,
// a 1Ah at the end.
std::vector<uint8_t> loader_bytes(const std::vector<uint8_t>& text);

// Reads the file at `path` into `bytes` as loader_bytes makes them; false
// with a reason (errno text) when it is no regular file or cannot be read.
[[nodiscard]] bool loader_read(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason);

class LoaderSender final : public IdleWaker {
public:
    using Clock = std::chrono::steady_clock;

    // `name` and `line_name` are for the messages only.
    LoaderSender(LineEnd& line, std::vector<uint8_t> bytes, int pace_ms, std::string name, std::string line_name);
    ~LoaderSender() override;
    LoaderSender(const LoaderSender&) = delete;
    LoaderSender& operator=(const LoaderSender&) = delete;

    // Sends the next byte if it is due and the line takes it; call between
    // waits until done().
    void step();
    bool done() const { return finished_; }
    // Every byte was handed to the line.
    bool sent() const { return finished_ && position_ == bytes_.size(); }
    // Gives up (a key asked the server to end): the end is said as for a
    // line that went away.
    void abandon(const char* why);

    int before_wait(std::vector<pollfd>& descriptors) override;
    void after_wait(const pollfd* descriptors, size_t count) override;

private:
    void show_progress(bool last);
    void finish();

    LineEnd& line_;
    const std::vector<uint8_t> bytes_;
    const std::chrono::milliseconds pace_;
    const std::string name_;
    const std::string line_name_;
    size_t position_ = 0;
    bool finished_ = false;
    bool said_waiting_ = false;
    bool said_start_ = false;
    bool progress_on_terminal_ = false;
    Clock::time_point next_due_{};
    Clock::time_point started_{};
    Clock::time_point progress_shown_{};
};

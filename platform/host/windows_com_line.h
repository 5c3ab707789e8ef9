#pragma once
// A Windows serial port (COM3, \\.\COM10) as a line end, taken for this
// process alone: opened without sharing, so a second open, this program's
// or another's, is refused while it is held.
//
// Principles of operation: the port is opened overlapped. One read is
// kept pending at all times; COMMTIMEOUTS make it wait for the first byte
// without a timeout and complete once the bytes pause (two byte times at
// the frame's speed without one) or fill its buffer, so its event is what
// the idle wait sleeps on (os_wait.h), a port that says nothing costs no
// wake-up and a paced line one per piece. Output is queued and written by one
// overlapped write at a time, whose event wakes the wait while it is in
// flight; at close what is queued is written first, for as long as it
// takes at the line's speed and a second more (30 s at the most). The frame, the speed and RTS/CTS are the DCB's, read back after
// they are set; DTR and RTS go by EscapeCommFunction (RTS is the
// driver's under RTS/CTS), CTS, DSR and DCD come from GetCommModemStatus.
//
// A port whose read or write fails (a USB adapter pulled out) is a pulled
// cable: the line end closes it, reports the client's end
// (ClientEnd::gone), and opens the same name again about once a second,
// with the same settings, until it is back. While it is gone, bytes sent
// are dropped and the modem lines read as down.

#include "platform/base/failure.h"
#include "platform/host/flow_control.h"
#include "platform/host/line_end.h"
#include "platform/host/line_events.h"
#include "platform/host/line_frame_text.h"
#include "platform/host/retry_clock.h"

#include <memory>
#include <string>
#include <vector>

struct ComPort;

class ComLine final : public LineEnd {
public:
    static constexpr int default_retry_interval_ms = 1000;

    // Opens the port `name` (COM3, or a device path such as \\.\COM10);
    // nullptr and why when it cannot be opened, is in use or is no serial
    // port.
    static std::unique_ptr<ComLine> open(const std::string& name, FlowControl flow, Failure& failure,
                                         int retry_interval_ms = default_retry_interval_ms);
    ~ComLine() override;
    ComLine(const ComLine&) = delete;
    ComLine& operator=(const ComLine&) = delete;

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override;

    void set_frame(const LineFrame& frame) override;
    void set_modem_control(ModemControl lines) override;
    ModemStatus modem_status() override;
    void set_break(bool on) override;

    void add_poll_descriptors(std::vector<WaitItem>& items) override;
    void after_poll(const WaitItem* items, size_t count) override;
    bool holds_input() const override;
    int retry_timeout_ms() const override;

    ClientEnd client_end() const override { return end_; }
    void take_client_end() override { end_ = ClientEnd::none; }

    // False while the port is gone and being retried.
    bool connected() const;
    bool far_end_present() const override { return connected(); }
    // Why the last frame was not kept as asked, or why the port went away
    // or could not be opened again; empty when all is well.
    const std::string& problem() const { return last_problem_; }

    // The device path CreateFileW opens for `name`: \\.\ before a bare
    // COMn (which Windows knows without it only up to COM9), the name
    // itself when it is a path already.
    static std::string device_path(const std::string& name);

private:
    ComLine(std::string name, FlowControl flow, int retry_interval_ms);
    bool open_port(std::string& reason);
    void apply_settings();
    void apply_frame();
    void go_away(const std::string& why);
    void take_finished_read();
    void start_read();
    void finish_write();
    void retry_now();

    const std::string name_;
    const FlowControl flow_;
    const int retry_interval_ms_;

    std::unique_ptr<ComPort> port_;
    // What the machine asked for, applied again when the port comes back.
    bool frame_set_ = false;
    LineFrame frame_;
    bool modem_set_ = false;
    ModemControl modem_;
    bool break_on_ = false;

    std::vector<uint8_t> queued_; // output not yet handed to a write
    ClientEnd end_ = ClientEnd::none;
    RetryClock::time_point next_retry_;
    std::string last_problem_;
    FrameNotice frame_notice_;
    RetryNotice retry_notice_;
};

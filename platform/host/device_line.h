#pragma once
// A serial device or any other terminal (a pseudo-terminal's slave works)
// as a line end, in raw mode, taken for this process alone and asked for
// low latency (device_claim.h).
//
// Before the device is opened at all (an open may raise DTR under another
// program's feet), its UUCP lock file is honoured and taken (uucp_lock.h),
// and kept while the device is gone and retried; where the lock directory
// cannot be written, that is said once and the flock claims it alone.
//
// A device that reports hang-up or error (a USB adapter pulled out, the
// emulator behind a pseudo-terminal closed) is a pulled cable: the line end
// stops waiting on it (poll would report the hang-up at once on every
// call), reports the client's end (ClientEnd::gone), and tries to open the
// same path again about once a second, with the same settings, until the
// same device is back; a device in use by another program is waited for.
// What the device sends once it is back waits until the server has taken
// the end. While it is gone, bytes sent are dropped and the modem lines
// read as down.
//
// A pseudo-terminal's slave that hung up keeps its descriptor (not waited
// on): while it is held, the kernel cannot give its number to a new,
// unrelated pseudo-terminal, which the path would then name.

#include "platform/base/failure.h"
#include "platform/base/unique_fd.h"
#include "platform/host/buffered_output.h"
#include "platform/host/device_claim.h"
#include "platform/host/gather_deadline.h"
#include "platform/host/line_end.h"
#include "platform/host/line_events.h"
#include "platform/host/line_frame_text.h"
#include "platform/host/receive_threshold.h"
#include "platform/host/retry_clock.h"
#include "platform/host/termios_setup.h"
#include "platform/host/uucp_lock.h"

#include <memory>
#include <string>
#include <vector>

class DeviceLine final : public LineEnd {
public:
    static constexpr int default_retry_interval_ms = 1000;

    // Opens `path` in raw mode; nullptr and why when it cannot be opened,
    // is not a terminal or is in use.
    static std::unique_ptr<DeviceLine> open(const std::string& path, FlowControl flow, Failure& failure,
                                            int retry_interval_ms = default_retry_interval_ms);
    ~DeviceLine() override;
    DeviceLine(const DeviceLine&) = delete;
    DeviceLine& operator=(const DeviceLine&) = delete;

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override;

    void set_frame(const LineFrame& frame) override;
    void set_modem_control(ModemControl lines) override;
    ModemStatus modem_status() override;
    void set_break(bool on) override;

    void add_poll_descriptors(std::vector<pollfd>& descriptors) override;
    void after_poll(const pollfd* descriptors, size_t count) override;
    int retry_timeout_ms() const override;
    // VMIN, after a sleep through the rest of a block (gather_deadline.h).
    void set_input_threshold(size_t bytes) override;

    ClientEnd client_end() const override { return end_; }
    void take_client_end() override { end_ = ClientEnd::none; }

    // False while the device is gone and being retried.
    bool connected() const { return fd_.valid(); }
    bool far_end_present() const override { return connected(); }
    // Why the last frame was not kept as asked, or why the device went away
    // or could not be opened again; none when all is well.
    const Failure& problem() const { return last_problem_; }

private:
    DeviceLine(std::string path, FlowControl flow, int retry_interval_ms);
    Failure take_lock_file();
    Failure open_device(UniqueFd& opened);
    Failure take_device(int opened);
    Failure reopen();
    void apply_settings();
    void apply_frame();
    void go_away(const char* why);
    void release();

    const std::string path_;
    const FlowControl flow_;
    const int retry_interval_ms_;

    UucpLock uucp_lock_;
    UniqueFd fd_;
    UniqueFd hung_up_pty_; // a pseudo-terminal's slave that hung up, held so its number stays taken
    DeviceIdentity identity_;
    termios original_{}; // as found at the first open; put back at close
    SerialLatency latency_;
    ReceiveThreshold threshold_;
    // What the machine asked for, applied again when the device comes back.
    bool frame_set_ = false;
    LineFrame frame_;
    GatherDeadline gather_;
    bool modem_set_ = false;
    ModemControl modem_;
    bool break_on_ = false;

    ClientEnd end_ = ClientEnd::none;
    BufferedOutput output_;
    RetryClock::time_point next_retry_;
    Failure last_problem_;
    FrameNotice frame_notice_;
    RetryNotice retry_notice_;
};

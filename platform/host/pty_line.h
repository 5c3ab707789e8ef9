#pragma once
// A pseudo-terminal that the server makes (--line=pty): the server holds
// the master, the client (an emulator, a terminal program) opens the slave,
// whose path slave_path() gives for " Line = PATH".
//
// The line end keeps a descriptor of the slave open itself, in raw mode, so
// that the master reports no hang-up while no client holds the slave (poll
// would report it at once on every call) and the slave's settings stay in
// place between clients. Speed and frame are set on the slave, where a
// client can read them; a pseudo-terminal keeps the speed and stop bits,
// always passes eight bits without parity, does not pace the data and has
// no modem lines or break, which it accepts and ignores.

#include "platform/host/buffered_output.h"
#include "platform/host/line_end.h"
#include "platform/host/retry_clock.h"

#include <memory>
#include <string>
#include <vector>

class PtyLine final : public LineEnd {
public:
    static constexpr int reopen_interval_ms = 1000;

    // nullptr with a reason (errno text) when no pseudo-terminal can be made.
    static std::unique_ptr<PtyLine> open(std::string& reason);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slave_path() const { return path; }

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

private:
    PtyLine() = default;
    bool open_slave(std::string& reason);

    int master = -1;
    int slave = -1; // held so the master never sees the last slave close
    std::string path;
    bool frame_set = false;
    LineFrame frame;
    // Set when the master reported a hang-up anyway (someone hung the slave
    // up): the slave is opened again, and until that works the master is
    // not waited on.
    bool hung_up = false;
    RetryClock::time_point next_retry;
    BufferedOutput output;
};

#pragma once
// A pseudo-terminal that the server makes (--line=pty): the server holds
// the master, the client (an emulator, a terminal program) opens the slave,
// whose path slave_path() gives for " Line = PATH". Given a link path
// (--line=pty:PATH), the line end also makes PATH a link to the slave for
// as long as it lives (pty_link.h).
//
// The line end keeps a descriptor of the slave open itself, in raw mode and
// locked as a device is (flock, device_claim.h), so that a second kob given
// the slave as its line is refused, while clients (kobc, emulators), which
// take no lock, open it as before; and so
// that the master reports no hang-up while no client holds the slave (poll
// would report it at once on every call) and the slave's settings stay in
// place between clients. Speed and frame are set on the slave, where a
// client can read them; a pseudo-terminal keeps the speed and stop bits,
// always passes eight bits without parity, does not pace the data and has
// no modem lines or break, which it accepts and ignores.
//
// Clients. The held slave means the master never sees a client go, so the
// line end watches the slave's path with inotify: every open of it by
// another process is IN_OPEN, every last close of such an open
// IN_CLOSE_WRITE or IN_CLOSE_NOWRITE (the line end's own opens and closes
// are counted out). When the last holder closes, the line end reads what
// the master still has (a read that finds nothing first waits for the
// kernel's pending buffers, so every byte written before the close is
// there), hands it over and then reports the client's end
// (ClientEnd::closed). A client that opens the slave before the server
// has seen the last one close may have written already: IN_MODIFY tells
// whether the last one wrote since the master was found empty; if not,
// what is read then is the new client's and waits for it. Limits: a
// pseudo-terminal carries no sender, so two clients that hold the slave at
// once cannot be told apart, and when both may have bytes in the master,
// those bytes are dropped rather than guessed at.

#include "platform/base/failure.h"
#include "platform/base/unique_fd.h"
#include "platform/host/buffered_output.h"
#include "platform/host/gather_deadline.h"
#include "platform/host/line_end.h"
#include "platform/host/pty_link.h"
#include "platform/host/retry_clock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class PtyLine final : public LineEnd {
public:
    static constexpr int reopen_interval_ms = 1000;

    // nullptr and why when no pseudo-terminal can be made, or `link` (when
    // not empty) cannot be made a link to it.
    static std::unique_ptr<PtyLine> open(Failure& failure, const std::string& link = {});
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slave_path() const { return path_; }
    // The link to the slave, or the slave's own path where there is none.
    const std::string& line_path() const { return link_ ? link_->path() : path_; }
    // Opens of the slave by others that are not closed yet.
    int clients() const { return holders_; }
    // Someone holds the slave (always, where opens cannot be watched).
    bool far_end_present() const override { return !watch_.valid() || holders_ > 0; }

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
    // The master has no VMIN: the rest of a block is slept through at the
    // line's speed (gather_deadline.h).
    void set_input_threshold(size_t bytes) override;
    // What the last client left, or the next one's bytes once its end is
    // taken: no descriptor reports them.
    bool holds_input() const override { return !held_.empty() || (!ending_ && !next_client_bytes_.empty()); }
    int retry_timeout_ms() const override;

    ClientEnd client_end() const override { return ending_ && held_.empty() ? ClientEnd::closed : ClientEnd::none; }
    void take_client_end() override;

private:
    PtyLine() = default;
    Failure open_slave();
    void close_slave();
    void let_the_client_read_the_last_answer() const;
    void fetch_client_events();
    void follow_clients();
    void client_left();

    UniqueFd master_;
    UniqueFd slave_; // held so the master never sees the last slave close
    std::string path_;
    std::unique_ptr<PtyLink> link_;
    bool frame_set_ = false;
    LineFrame frame_;
    // Set when the master reported a hang-up anyway (someone hung the slave
    // up): the slave is opened again, and until that works the master is
    // not waited on.
    bool hung_up_ = false;
    RetryClock::time_point next_retry_;
    BufferedOutput output_;
    GatherDeadline gather_;

    UniqueFd watch_;           // watch of the slave's path's opens (os_open_watch.h); none where none could be made
    std::deque<uint32_t> events_; // event masks read and not yet followed
    int holders_ = 0;
    int own_opens_ = 0;  // opens and closes of the line end's own, whose events are still to come
    int own_closes_ = 0;
    bool ending_ = false;       // the last client closed: what it sent is in held, then its end
    std::vector<uint8_t> held_;
    bool unread_write_ = false; // a client wrote since the master was last found empty
    std::vector<uint8_t> next_client_bytes_; // read with the last one's end, handed over after it
};

#pragma once
// Two ends of a line in memory, a test double of a host line: the machine
// end is a LineEnd like any other; the client end pushes bytes towards it
// and pulls what it has flushed, and shows what the machine asked of the line (frame, modem
// lines, break). A pipe that is readable while pushed bytes wait lets the
// idle wait wake on the machine end as on a real line. The client end can
// mark where a client's bytes end (end_client): what is pushed after the
// mark waits until the machine end's end has been taken.

#include "platform/base/unique_fd.h"
#include "platform/host/line_end.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class MemoryLineEnd final : public LineEnd {
public:
    MemoryLineEnd();
    ~MemoryLineEnd() override;
    MemoryLineEnd(const MemoryLineEnd&) = delete;
    MemoryLineEnd& operator=(const MemoryLineEnd&) = delete;

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override { return !queued.empty(); }

    void set_frame(const LineFrame& new_frame) override { frame = new_frame; }
    void set_modem_control(ModemControl lines) override { modem_control = lines; }
    ModemStatus modem_status() override { return modem_status_seen; }
    void set_break(bool on) override { break_on = on; }

    void add_poll_descriptors(std::vector<WaitItem>& descriptors) override;
    void after_poll(const WaitItem*, size_t) override {}

    ClientEnd client_end() const override { return inbound.empty() ? end_kind : ClientEnd::none; }
    void take_client_end() override;

private:
    friend class MemoryLinePair;
    void wake(bool readable);

    std::deque<uint8_t> inbound;   // pushed by the client, not yet read
    ClientEnd end_kind = ClientEnd::none; // after the bytes in inbound
    std::deque<uint8_t> after_end; // pushed after the end, waiting until it is taken
    size_t ends_taken = 0;
    std::vector<uint8_t> queued;   // written, not yet flushed
    std::vector<uint8_t> outbound; // flushed, not yet pulled
    size_t flushes_that_moved = 0;
    LineFrame frame;
    ModemControl modem_control;
    ModemStatus modem_status_seen;
    bool break_on = false;
    UniqueFd wake_read;
    UniqueFd wake_write;
    bool wake_set = false;
};

class MemoryLinePair {
public:
    LineEnd& machine_end() { return end; }

    // The client's side.
    void push(const uint8_t* data, size_t count);
    void push(const std::vector<uint8_t>& bytes) { push(bytes.data(), bytes.size()); }
    // Takes every byte the machine end has flushed so far.
    std::vector<uint8_t> pull();
    // Pushed bytes the machine end has not read yet.
    size_t unread() const { return end.inbound.size() + end.after_end.size(); }
    // The client leaves after the bytes pushed so far, the way `how` says.
    void end_client(ClientEnd how) { end.end_kind = how; }
    // How many ends the machine end has had taken.
    size_t ends_taken() const { return end.ends_taken; }
    // How many flushes handed bytes over: writes are coalesced until one.
    size_t flush_count() const { return end.flushes_that_moved; }

    LineFrame frame() const { return end.frame; }
    ModemControl modem_control() const { return end.modem_control; }
    bool break_on() const { return end.break_on; }
    void set_modem_status(ModemStatus status) { end.modem_status_seen = status; }

private:
    MemoryLineEnd end;
};

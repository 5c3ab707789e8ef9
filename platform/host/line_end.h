#pragma once
// The host's end of a serial line: what the far side of an emulated USART is
// wired to. A serial device, a pseudo-terminal, a TCP socket and an
// in-memory pair implement it; the USART model never knows which it has.
//
// Principles of operation: nothing here blocks. read() hands over what has
// arrived, write() queues bytes (coalesced, so a block costs the host a few
// system calls), flush() hands queued bytes to the host and is called before
// the server waits. A line end that holds more than read() handed over, or
// a client's end not yet reported, says so (holds_input()), so nothing
// waits unseen behind a descriptor that will not become ready. A line end that cannot do a thing (modem lines on a pty,
// a break on a socket) accepts and ignores it. A line that goes away (a
// hang-up, a client that disconnects) is a pulled cable: the line end
// reports no descriptor to wait on for data, or retries and accepts again,
// and carries on when the far end is back.
//
// Clients. A line end that can tell one client from the next (a TCP client,
// a device that hung up and came back, the holder of a pty's slave) hands
// over one client's bytes at a time. Once a client has gone and read() has
// handed over every byte it sent, client_end() says how it ended; from then
// on read() hands over nothing and write() drops what is sent (answers meant
// for the one that left) until the server takes the end with
// take_client_end(). Only then do the next client's bytes come, so no
// request is ever made of two clients' bytes.

#include "platform/host/os_wait.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class Parity : uint8_t { none, odd, even };
enum class StopBits : uint8_t { one, one_and_half, two };

struct LineFrame {
    uint32_t bits_per_second = 19200;
    uint8_t data_bits = 8;
    Parity parity = Parity::none;
    StopBits stop_bits = StopBits::one;

    bool operator==(const LineFrame&) const = default;
};

// Lines the USART drives.
struct ModemControl {
    bool rts = false;
    bool dtr = false;

    bool operator==(const ModemControl&) const = default;
};

// Lines the far end drives. A line end without them reports all up.
struct ModemStatus {
    bool cts = true;
    bool dsr = true;
    bool dcd = true;
};

// How the client whose bytes have all been read ended.
enum class ClientEnd : uint8_t {
    none,   // it is still there, or the line cannot tell clients apart
    closed, // it closed its end of a line that stays (a pty's slave): the next one carries on
    gone,   // the line went away with it (a TCP client, a hang-up): the next one starts afresh
};

class LineEnd {
public:
    virtual ~LineEnd() = default;

    // Bytes that have arrived, at most `capacity`; 0 when none is waiting.
    virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
    // Queues bytes for the far end; answers how many were taken (fewer only
    // while the host cannot take more).
    virtual size_t write(const uint8_t* data, size_t count) = 0;
    // Hands queued bytes to the host as far as it takes them.
    virtual void flush() = 0;
    // True while queued output waits for the host.
    virtual bool output_pending() const = 0;

    virtual void set_frame(const LineFrame& frame) = 0;
    virtual void set_modem_control(ModemControl lines) = 0;
    virtual ModemStatus modem_status() = 0;
    virtual void set_break(bool on) = 0;

    // Descriptors (os_wait.h's items: a handle on Windows) to wait on, with
    // the events wanted (wait_input, POLLIN, for data or a connecting
    // client, wait_output, POLLOUT, while output is pending). None while the
    // line is gone and is being retried.
    virtual void add_poll_descriptors(std::vector<WaitItem>& descriptors) = 0;
    // After a wait, with the same descriptors and their revents: notices a
    // hang-up, accepts a client, retries a line that went away.
    virtual void after_poll(const WaitItem* descriptors, size_t count) = 0;
    // How many bytes the far end is about to send in one piece (the rest of
    // a block), beyond those read() has handed over already: the line
    // end may report its descriptor readable only once that many are there
    // (see receive_threshold.h). 1, the default, is every byte. A line end
    // that cannot tell its descriptor so ignores it.
    virtual void set_input_threshold(size_t /*bytes*/) {}
    // True while read() (or client_end()) has something now that no
    // descriptor will report: bytes the line end took from the host
    // already, or what a peer that departed left behind. The wait must not
    // sleep on the descriptors while it is true and input is wanted.
    virtual bool holds_input() const { return false; }
    // How soon the line end wants after_poll again even if nothing happens
    // (a retry about once a second); -1 for no such wish.
    virtual int retry_timeout_ms() const { return -1; }

    // Whether anyone is at the far end now (a TCP client connected, a
    // client holding a pty's slave, a device not gone); true where the
    // line end cannot tell.
    virtual bool far_end_present() const { return true; }

    // See "Clients" above.
    virtual ClientEnd client_end() const { return ClientEnd::none; }
    virtual void take_client_end() {}
};

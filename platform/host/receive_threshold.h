#pragma once
// How many bytes a line's descriptor gathers before a poll reports it
// readable. On a paced line bytes come a few at a time; a side that knows
// how many are still to come in one piece (the rest of a block) lets the
// kernel hold them until they are all there, so its wait wakes once for the
// piece, not once per delivery, and no later: it could do nothing before
// the last byte anyway.
//
// A terminal does it with VMIN (and VTIME 0, so that poll keeps to it), a
// socket with SO_RCVLOWAT. A pseudo-terminal's master has no settings of
// its own (they are the slave's), and other descriptors none at all: there
// the threshold stays 1. Reads are non-blocking, so a read still hands over
// whatever has come.
//
// A socket's peer may have a small send buffer (a TCP-to-serial bridge of
// a few KiB): while the reader does not read, its kernel delays the ACKs,
// and the peer's buffer fills with the unacknowledged small segments a
// paced line makes, so the rest of the piece stalls behind them. On a
// socket the threshold is therefore capped (socket_gather_limit: about
// 4 ms of line time at 76,800 bit/s, 17 ms at 19,200), and every gathered
// wait asks for quick ACKs (TCP_QUICKACK).

#include <termios.h>

#include <cstddef>
#include <cstdint>

class ReceiveThreshold {
public:
    // Starts at 1 on `fd`, a terminal's settings as found now counting as 1.
    void attach(int fd);
    // Stops using the descriptor (it is closed, or given back as it was).
    void detach();
    // Lets a poll wait for `bytes` bytes (at least 1; a terminal at most
    // 255). Only a change reaches the kernel.
    void set(size_t bytes);
    size_t current() const { return current_; }
    // The descriptor is a terminal that takes VMIN.
    bool on_terminal() const { return kind_ == Kind::terminal; }

    static constexpr size_t socket_gather_limit = 32;

private:
    enum class Kind : uint8_t { none, terminal, socket };

    bool apply(size_t bytes);

    int fd_ = -1;
    Kind kind_ = Kind::none;
    size_t current_ = 1;
    cc_t any_byte_min_ = 1; // VMIN and VTIME as found: what 1 means on this terminal
    cc_t any_byte_time_ = 0;
};

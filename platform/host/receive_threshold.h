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
// A socket's peer may send one byte per segment (a serial-over-TCP bridge
// forwards what its UART gives it) and have a small send buffer: while the
// reader does not read, its kernel delays the ACKs, and the peer sends no
// more than its congestion window and buffer hold unacknowledged, so a
// larger count stalls until the peer's ACK timer. On a socket the
// threshold is therefore at most socket_gather_limit, a few bytes that any
// peer has in flight, except for a wait that a deadline at the line's
// speed ends anyway (set_until_deadline, gather_deadline.h). Every capped
// wait asks for quick ACKs (TCP_QUICKACK): the peer is not keeping pace.

#include "platform/host/gather_deadline.h"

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
    // The same for a wait that ends by a deadline anyway (the sleep through
    // a block, gather_deadline.h): on a socket the count is not capped
    // then, since it holds the wait back no longer than the deadline, and a
    // peer that does not pace has its piece taken the moment it is whole.
    void set_until_deadline(size_t bytes);
    size_t current() const { return current_; }
    // The descriptor is a terminal that takes VMIN.
    bool on_terminal() const { return kind_ == Kind::terminal; }
    // The descriptor is a socket.
    bool on_socket() const { return kind_ == Kind::socket; }

    // A read of `asked` bytes from the descriptor got `got`: on a socket,
    // fewer than asked means nothing more was there, and the piece being
    // timed (gather_deadline.h) has them.
    void note_read(size_t got, size_t asked);
    // Bytes waiting to be read before a wait for `bytes` (0 for a piece of
    // no more than the deadline's margin: nothing to plan). On a socket, at
    // the first wait after a read that emptied it within the last delivery,
    // a new piece is answered without asking the kernel: none, or the few
    // since, which a wait for the whole rest counts anyway. The rest of a
    // piece slept through is counted: what came since its sleep ended tells
    // whether the peer kept pace.
    size_t waiting(size_t bytes);

    // The sleep through the rest of a piece that goes with this descriptor
    // (gather_deadline.h); on a socket it keeps to the peer's pace.
    GatherDeadline& deadline() { return deadline_; }
    const GatherDeadline& deadline() const { return deadline_; }

    static constexpr size_t socket_gather_limit = 3;

private:
    enum class Kind : uint8_t { none, terminal, socket };

    void change_to(size_t bytes);
    // 0, or -errno when the descriptor takes no threshold.
    int apply(size_t bytes);

    int fd_ = -1; // lent by its holder (a line end, kobc's connection), which detaches it or outlives it
    Kind kind_ = Kind::none;
    size_t current_ = 1;
    // VMIN and VTIME as found: what 1 means on this terminal (termios's cc_t,
    // unsigned char, kept out of this header for the hosts without termios).
    unsigned char any_byte_min_ = 1;
    unsigned char any_byte_time_ = 0;
    bool emptied_ = false;
    RetryClock::time_point emptied_at_{};
    GatherDeadline deadline_;
};

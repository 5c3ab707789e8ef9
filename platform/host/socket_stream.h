#pragma once
// One connected TCP socket of a line end: coalesced output, reads that
// notice the far end going away, and the bytes it sent before it went.
// While no socket is attached, bytes sent are dropped, as on a cable that
// nobody holds.
//
// A peer that closes or resets has departed: from then on the socket is
// no longer waited on (a closed socket is readable for ever, and the wait
// would spin), but it stays open until read() has handed over every byte
// the peer sent before, however many; holds_input() says so meanwhile, so
// that the wait stays awake for them.
//
// Gathering the rest of a block: the socket's wait ends by a deadline, the
// bytes' time at the line's speed less a margin (gather_deadline.h), or
// earlier once the whole rest is there (a peer that does not pace); then
// what came is taken, and a poll waits for at most the few bytes a peer
// sending one byte per segment has in flight (receive_threshold.h). It
// never waits past the deadline for a count that the peer's segment size,
// send buffer or delayed ACK can hold back.

#include "platform/base/unique_fd.h"
#include "platform/host/buffered_output.h"
#include "platform/host/receive_threshold.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class SocketStream {
public:
    SocketStream() = default;
    ~SocketStream() { detach(); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // Takes a connected socket: makes it non-blocking, sets TCP_NODELAY
    // and keepalive.
    void attach(UniqueFd socket);
    // Closes the socket and forgets the peer; queued output and bytes it
    // sent but nobody read are dropped.
    void detach();
    // A socket is held and its peer has not departed.
    bool attached() const { return fd_.valid() && !peer_departed_; }
    // The peer closed or reset its end; read() still hands over what it
    // sent before.
    bool departed() const { return peer_departed_; }
    // The peer departed and every byte it sent has been read.
    bool ended() const { return peer_departed_ && !fd_.valid(); }
    // The peer departed and bytes it sent may still be unread: read() has
    // them now, without a wait.
    bool holds_input() const { return peer_departed_ && fd_.valid(); }

    // What has arrived, at most `capacity`. After the peer departed, reads
    // on until `capacity` is full or the last byte is read.
    size_t read(uint8_t* buffer, size_t capacity);
    size_t write(const uint8_t* data, size_t count);
    void flush();
    bool output_pending() const { return attached() && output_.pending(); }

    // Looks at the socket now: false once the peer has gone (then it is
    // marked departed as after_poll would).
    bool still_connected();

    // The line's speed, which the peer paces its bytes at (0: unknown, no
    // sleep); it stays for the next socket.
    void set_speed(uint32_t bits_per_second) { bits_per_second_ = bits_per_second; }
    // See LineEnd::set_input_threshold.
    void set_input_threshold(size_t bytes);
    // Milliseconds until a sleep through a block ends; -1 when there is none.
    int gather_timeout_ms() const { return attached() ? threshold_.deadline().timeout_ms() : -1; }

    void add_poll_descriptors(std::vector<pollfd>& descriptors, short input_events = POLLIN);
    // Notices a peer that has gone, keeping what it sent first.
    void after_poll(const pollfd* descriptors, size_t count);

private:
    void peer_gone();
    void close_socket();

    UniqueFd fd_;
    bool peer_departed_ = false;
    BufferedOutput output_;
    ReceiveThreshold threshold_;
    uint32_t bits_per_second_ = 0;
};

#pragma once
// A connected TCP socket of a Windows line end, through Winsock: its bytes
// each way and its peer's departure, as SocketStream (socket_stream.h) on
// a POSIX host. The TCP listener and connector of Windows share it.
//
// The socket has an event that Winsock signals (WSAEventSelect: bytes to
// read, room to write, the peer's close), the idle wait's item (os_wait.h);
// after_wait asks Winsock what happened, which also resets the event.
// Winsock signals bytes again only after a recv, so bytes left unread
// while the server took no input are reported by holds_input(), never
// hidden.

#include "platform/host/os_wait.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class WinsockStream {
public:
    WinsockStream();
    ~WinsockStream();
    WinsockStream(const WinsockStream&) = delete;
    WinsockStream& operator=(const WinsockStream&) = delete;

    // Takes a connected socket (a SOCKET): its event, non-blocking from
    // here on, TCP_NODELAY and keepalive.
    void attach(uintptr_t socket);
    // Closes the socket and forgets the peer; queued output and bytes it
    // sent but nobody read are dropped.
    void detach();
    // A socket is held and its peer has not departed.
    bool attached() const { return open() && !departed_; }
    // The peer closed or reset its end; read() still hands over what it
    // sent before.
    bool departed() const { return departed_; }
    // The peer departed and every byte it sent has been read.
    bool ended() const { return departed_ && !open(); }
    // read() has something now that the event will not report: a departed
    // peer's last bytes (or its end), or bytes Winsock will not signal
    // again until the next recv.
    bool holds_input() const;

    // What has arrived, at most `capacity`. After the peer departed, reads
    // on until `capacity` is full or the last byte is read.
    size_t read(uint8_t* buffer, size_t capacity);
    size_t write(const uint8_t* data, size_t count);
    void flush();
    bool output_pending() const { return attached() && !queued_.empty(); }

    // The socket's event, for input and, while output waits, for room.
    void add_wait_items(std::vector<WaitItem>& items) const;
    // Notices a peer that has gone (keeping what it sent first) and room
    // to write.
    void after_wait();

private:
    bool open() const;
    void peer_gone();
    void close_socket();

    uintptr_t socket_;
    void* event_; // a WSAEVENT
    bool departed_ = false;
    std::vector<uint8_t> queued_; // output the socket has not taken yet
};

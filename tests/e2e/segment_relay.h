#pragma once
// A relay between a client and the server's TCP line that hands every
// byte on in a segment of its own (TCP_NODELAY, one write per byte), as a
// serial-over-TCP bridge forwards what its UART gives it. It listens on a
// loopback port the system picks, takes one client, connects it to the
// server and carries bytes both ways in a thread until it is destroyed or
// either side closes.

#include <atomic>
#include <string>
#include <thread>

namespace e2e {

class SegmentRelay {
public:
    // `server` is the server's "HOST:PORT".
    explicit SegmentRelay(std::string server);
    ~SegmentRelay();
    SegmentRelay(const SegmentRelay&) = delete;
    SegmentRelay& operator=(const SegmentRelay&) = delete;

    bool listening() const { return listener_ >= 0; }
    // "127.0.0.1:PORT", for a client's --line=tcp:.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Bytes carried towards the server and back, each in a segment of its own.
    size_t carried() const { return carried_.load(); }

private:
    void run();
    bool carry(int from, int to);

    std::string server_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> carried_{0};
    std::thread thread_;
};

} // namespace e2e

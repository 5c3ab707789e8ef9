#pragma once
// A TCP listener as a line end (--line=tcp:[ADDR:]PORT): one client at a
// time is the far end of the cable.
//
// A connection that arrives while a client is served is accepted and
// closed at once, before any of its bytes is read. A client that goes away
// is a pulled cable: what it sent before it went is still handed over,
// then the line end reports the client's end (ClientEnd::gone) and accepts
// nobody until the server has taken it; a connection made meanwhile waits
// in the listen queue and is the next client. While no client is
// connected, bytes sent are dropped.
//
// The first bytes of each connection are screened (HttpRequestScreen): one
// that begins as an HTTP request is closed with nothing of it executed.
// The screen decides on the bytes alone, so no time is waited for it.
//
// Nothing waits unseen: read() hands over what the screen released and
// what the socket has, up to the capacity; what a departed client left
// behind and bytes released but not yet taken are reported by
// holds_input(), so the wait stays awake until the client's end is
// reported and the listener is waited on again. Connections get TCP
// keepalive, so a peer that vanished without a close frees the slot
// within minutes.

#include "platform/base/failure.h"
#include "platform/base/unique_fd.h"
#include "platform/host/line_end.h"
#include "platform/host/screened_client.h"
#include "platform/host/socket_stream.h"

#include <memory>
#include <string>
#include <vector>

class TcpListenLine final : public LineEnd {
public:
    // Listens on `host` (a name or numeric address) and `port` (0: one the
    // system chooses); nullptr and why on failure.
    static std::unique_ptr<TcpListenLine> open(const std::string& host, const std::string& port, Failure& failure);
    ~TcpListenLine() override;
    TcpListenLine(const TcpListenLine&) = delete;
    TcpListenLine& operator=(const TcpListenLine&) = delete;

    // The address listened on, "127.0.0.1:5000", with the real port.
    const std::string& listening_on() const { return address_; }
    bool client_connected() const { return client_.stream().attached(); }
    bool far_end_present() const override { return client_connected(); }

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override;

    // A socket has no speed; the client paces its bytes at the frame's.
    void set_frame(const LineFrame& frame) override { client_.stream().set_speed(frame.bits_per_second); }
    void set_modem_control(ModemControl) override {}       // nor modem lines
    ModemStatus modem_status() override { return {}; }     // reported up
    void set_break(bool) override {}                       // nor a break

    void add_poll_descriptors(std::vector<pollfd>& descriptors) override;
    void after_poll(const pollfd* descriptors, size_t count) override;
    void set_input_threshold(size_t bytes) override;
    bool holds_input() const override;
    // Until a gathering wait's deadline (socket_stream.h).
    int retry_timeout_ms() const override;

    ClientEnd client_end() const override;
    void take_client_end() override;

private:
    TcpListenLine() = default;
    void accept_connections();

    UniqueFd listener_;
    std::string address_;
    ScreenedClient<SocketStream> client_;
};

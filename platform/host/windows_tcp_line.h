#pragma once
// A TCP listener on Windows as a line end (--line=tcp:[ADDR:]PORT), through
// Winsock: one client at a time is the far end of the cable, as
// TcpListenLine (tcp_line.h) keeps it on a POSIX host.
//
// A connection that arrives while a client is served is accepted and
// closed at once, before any of its bytes is read. A client that goes away
// is a pulled cable: what it sent before it went is still handed over,
// then the line end reports the client's end (ClientEnd::gone) and accepts
// nobody until the server has taken it. While no client is connected,
// bytes sent are dropped. The first bytes of each connection are screened
// (HttpRequestScreen): one that begins as an HTTP request is closed with
// nothing of it executed.
//
// Principles of operation: the listener has an event that Winsock signals
// when a connection is to be accepted (WSAEventSelect), the client's
// socket one of its own (windows_socket_stream.h); both are what the idle
// wait sleeps on (os_wait.h).
//
// FIXME: no gathering of a block's rest (receive_threshold.h) on Windows
// yet: every delivery wakes the wait.

#include "platform/base/failure.h"
#include "platform/host/line_end.h"
#include "platform/host/screened_client.h"
#include "platform/host/windows_socket_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WinsockListener;

class WinsockListenLine final : public LineEnd {
public:
    // Listens on `host` (a name or numeric address) and `port` (0: one the
    // system chooses), no other program on the same port; nullptr and why
    // on failure.
    static std::unique_ptr<WinsockListenLine> open(const std::string& host, const std::string& port, Failure& failure);
    ~WinsockListenLine() override;
    WinsockListenLine(const WinsockListenLine&) = delete;
    WinsockListenLine& operator=(const WinsockListenLine&) = delete;

    // Whether `host` names an address other hosts can reach (not
    // 127.0.0.0/8, ::1 or an IPv4-mapped loopback address).
    static bool reaches_beyond_loopback(const std::string& host, const std::string& port);

    // The address listened on, "127.0.0.1:5000", with the real port.
    const std::string& listening_on() const { return address_; }
    bool client_connected() const;
    bool far_end_present() const override { return client_connected(); }

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override;

    void set_frame(const LineFrame&) override {}           // a socket has no speed
    void set_modem_control(ModemControl) override {}       // nor modem lines
    ModemStatus modem_status() override { return {}; }     // reported up
    void set_break(bool) override {}                       // nor a break

    void add_poll_descriptors(std::vector<WaitItem>& items) override;
    void after_poll(const WaitItem* items, size_t count) override;
    bool holds_input() const override;

    ClientEnd client_end() const override;
    void take_client_end() override;

private:
    WinsockListenLine();
    void accept_connections();

    std::unique_ptr<WinsockListener> listener_;
    std::string address_;
    ScreenedClient<WinsockStream> client_;
};

#pragma once
// A TCP connection on Windows to an emulator that listens, as a line end
// (--line=connect:HOST:PORT), through Winsock, as TcpConnectLine
// (connect_line.h) on a POSIX host. When the emulator is not there yet,
// the line end connects again about once a second. When it goes away, what
// it sent before is still handed over, then the line end reports the
// client's end (ClientEnd::gone) and connects again once the server has
// taken it. While it is not connected, bytes sent are dropped.
//
// A connect in progress has an event that Winsock signals with its answer
// (WSAEventSelect, FD_CONNECT): that, the connected socket's own
// (windows_socket_stream.h) or the retry's time is what the wait sleeps on.

#include "platform/base/failure.h"
#include "platform/host/line_end.h"
#include "platform/host/line_events.h"
#include "platform/host/reported_connection.h"
#include "platform/host/retry_clock.h"
#include "platform/host/windows_socket_stream.h"

#include <memory>
#include <string>
#include <vector>

struct WinsockConnecting;

class WinsockConnectLine final : public LineEnd {
public:
    static constexpr int default_retry_interval_ms = 1000;

    // Resolves `host` and `port` and starts the first connection; nullptr
    // and why when the name does not resolve.
    static std::unique_ptr<WinsockConnectLine> open(const std::string& host, const std::string& port, Failure& failure,
                                                    int retry_interval_ms = default_retry_interval_ms);
    ~WinsockConnectLine() override;
    WinsockConnectLine(const WinsockConnectLine&) = delete;
    WinsockConnectLine& operator=(const WinsockConnectLine&) = delete;

    bool connected() const { return connection_.stream().attached(); }
    bool far_end_present() const override { return connected(); }

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override { return connection_.stream().output_pending(); }

    void set_frame(const LineFrame&) override {}       // a socket has no speed
    void set_modem_control(ModemControl) override {}   // nor modem lines
    ModemStatus modem_status() override { return {}; } // reported up
    void set_break(bool) override {}                   // nor a break

    void add_poll_descriptors(std::vector<WaitItem>& items) override;
    void after_poll(const WaitItem* items, size_t count) override;
    bool holds_input() const override { return connection_.stream().holds_input(); }
    int retry_timeout_ms() const override;

    ClientEnd client_end() const override { return connection_.stream().ended() ? ClientEnd::gone : ClientEnd::none; }
    void take_client_end() override;

private:
    explicit WinsockConnectLine(int retry_interval_ms);
    void start_connect();
    void finish_connect();
    void wait_for_retry(const std::string& reason);

    const int retry_interval_ms_;
    std::unique_ptr<WinsockConnecting> connecting_;
    ReportedConnection<WinsockStream> connection_;
    bool waiting_ = false; // neither connected nor connecting: retry at next_retry
    RetryClock::time_point next_retry_;
    RetryNotice retry_notice_;
};

#pragma once
// A TCP connection to an emulator that listens, as a line end
// (--line=connect:HOST:PORT). When the emulator is not there yet, the line
// end connects again about once a second. When it goes away, what it sent
// before is still handed over, then the line end reports the client's end
// (ClientEnd::gone) and connects again once the server has taken it: a
// pulled cable, not the end of the server. While it is not connected,
// bytes sent are dropped.

#include "platform/base/failure.h"
#include "platform/base/unique_fd.h"
#include "platform/host/line_end.h"
#include "platform/host/line_events.h"
#include "platform/host/reported_connection.h"
#include "platform/host/retry_clock.h"
#include "platform/host/socket_address.h"
#include "platform/host/socket_stream.h"

#include <memory>
#include <string>
#include <vector>

class TcpConnectLine final : public LineEnd {
public:
    static constexpr int default_retry_interval_ms = 1000;

    // Resolves `host` and `port` and starts the first connection; nullptr
    // and why when the name does not resolve.
    static std::unique_ptr<TcpConnectLine> open(const std::string& host, const std::string& port, Failure& failure,
                                                int retry_interval_ms = default_retry_interval_ms);
    ~TcpConnectLine() override;
    TcpConnectLine(const TcpConnectLine&) = delete;
    TcpConnectLine& operator=(const TcpConnectLine&) = delete;

    bool connected() const { return connection_.stream().attached(); }
    bool far_end_present() const override { return connected(); }

    size_t read(uint8_t* buffer, size_t capacity) override;
    size_t write(const uint8_t* data, size_t count) override;
    void flush() override;
    bool output_pending() const override;

    // A socket has no speed; the emulator paces its bytes at the frame's.
    void set_frame(const LineFrame& frame) override { connection_.stream().set_speed(frame.bits_per_second); }
    void set_modem_control(ModemControl) override {}   // nor modem lines
    ModemStatus modem_status() override { return {}; } // reported up
    void set_break(bool) override {}                   // nor a break

    void add_poll_descriptors(std::vector<pollfd>& descriptors) override;
    void after_poll(const pollfd* descriptors, size_t count) override;
    void set_input_threshold(size_t bytes) override { connection_.stream().set_input_threshold(bytes); }
    bool holds_input() const override { return connection_.stream().holds_input(); }
    int retry_timeout_ms() const override;

    ClientEnd client_end() const override { return connection_.stream().ended() ? ClientEnd::gone : ClientEnd::none; }
    void take_client_end() override;

private:
    explicit TcpConnectLine(int retry_interval_ms)
        : retry_interval_ms_(retry_interval_ms)
    {
    }
    void start_connect();
    void finish_connect();
    void connected_now();
    void wait_for_retry(const Failure& failure);

    const int retry_interval_ms_;
    std::vector<SocketAddress> addresses_;
    size_t next_address_ = 0;
    UniqueFd connecting_; // a socket whose connect is in progress
    ReportedConnection<SocketStream> connection_;
    bool waiting_ = false; // neither connected nor connecting: retry at next_retry
    RetryClock::time_point next_retry_;
    RetryNotice retry_notice_;
};

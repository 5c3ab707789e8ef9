#pragma once
// The connected stream of a TCP connector line end (connect_line.h over
// socket_stream.h, windows_connect_line.h over windows_socket_stream.h),
// which says once, as a line event, that the connection to its target was
// lost, whichever use of it found the peer gone.

#include "platform/host/line_events.h"

#include <cstddef>
#include <cstdint>
#include <string>

template <typename Stream>
class ReportedConnection {
public:
    Stream& stream() { return stream_; }
    const Stream& stream() const { return stream_; }

    // "HOST:PORT", for the line events.
    void set_target(const std::string& target) { target_ = target; }
    const std::string& target() const { return target_; }

    // The socket just attached to stream() is connected.
    void connected()
    {
        loss_reported_ = false;
        line_event("connected to %s", target_.c_str());
    }

    size_t read(uint8_t* buffer, size_t capacity)
    {
        size_t count = stream_.read(buffer, capacity);
        notice_loss();
        return count;
    }
    size_t write(const uint8_t* data, size_t count)
    {
        size_t taken = stream_.write(data, count);
        notice_loss();
        return taken;
    }
    void flush()
    {
        stream_.flush();
        notice_loss();
    }
    void notice_loss()
    {
        if (!stream_.departed() || loss_reported_)
            return;
        loss_reported_ = true;
        line_event("connection to %s lost", target_.c_str());
    }

private:
    Stream stream_;
    std::string target_;
    bool loss_reported_ = false;
};

#pragma once
// The one client of a TCP listener line end, from its accept until the
// server takes its end: its connected stream, the screen of its first bytes
// (http_request_screen.h), its departure and its end. Both hosts'
// listeners serve through it (tcp_line.h over socket_stream.h,
// windows_tcp_line.h over windows_socket_stream.h); what differs between
// them is the socket and the wait, not the client.
//
// Nothing waits unseen: read() hands over what the screen released and what
// the stream has, up to the capacity; what a departed client left behind
// and bytes released but not yet taken are reported by holds_input(), so
// the wait stays awake until the client's end is reported.

#include "platform/host/http_request_screen.h"
#include "platform/host/line_end.h"
#include "platform/host/line_events.h"

#include <cstddef>
#include <cstdint>
#include <string>

template <typename Stream>
class ScreenedClient {
public:
    Stream& stream() { return stream_; }
    const Stream& stream() const { return stream_; }
    // From the accept of a client until the server takes its end.
    bool serving() const { return serving_; }
    const std::string& address() const { return address_; }

    // The connection just attached to stream() is the client now.
    void begin(const std::string& address)
    {
        address_ = address;
        serving_ = true;
        departure_reported_ = false;
        screen_ = HttpRequestScreen{};
        line_event("client %s connected", address_.c_str());
    }

    // Says once that the client has gone.
    void notice_departure()
    {
        if (!stream_.departed() || departure_reported_)
            return;
        departure_reported_ = true;
        line_event("client %s gone", address_.c_str());
    }

    size_t read(uint8_t* buffer, size_t capacity)
    {
        if (!serving_)
            return 0;
        screen_what_arrived();
        notice_departure();
        if (!serving_ || screen_.verdict() != HttpRequestScreen::Verdict::client)
            return 0;
        size_t count = screen_.take_released(buffer, capacity);
        if (count < capacity)
            count += stream_.read(buffer + count, capacity - count);
        notice_departure();
        return count;
    }

    // The screen has let the client through and holds none of its bytes:
    // what is still to come is the stream's alone to count.
    bool screened_through() const
    {
        return screen_.verdict() == HttpRequestScreen::Verdict::client && !screen_.has_released();
    }

    bool holds_input() const
    {
        if (!serving_)
            return false;
        bool released = screen_.verdict() == HttpRequestScreen::Verdict::client && screen_.has_released();
        return released || stream_.holds_input();
    }

    ClientEnd client_end() const { return serving_ && stream_.ended() && screened_through() ? ClientEnd::gone : ClientEnd::none; }

    void take_client_end()
    {
        if (client_end() == ClientEnd::none)
            return;
        stream_.detach();
        serving_ = false;
    }

private:
    // Feeds what the connection sent to the screen until it has decided; a
    // connection that began as an HTTP request is closed.
    void screen_what_arrived()
    {
        auto read = [this](uint8_t* buffer, size_t capacity) { return stream_.read(buffer, capacity); };
        if (screen_.take_from(read, [this] { return stream_.ended(); }) != HttpRequestScreen::Verdict::http)
            return;
        stream_.detach();
        serving_ = false;
        line_event("client %s closed: it began as an HTTP request (a web page can send one), nothing of it executed",
                   address_.c_str());
    }

    Stream stream_;
    bool serving_ = false;
    std::string address_;
    bool departure_reported_ = false;
    HttpRequestScreen screen_;
};

#pragma once
// The far side of one emulated USART: the host line end it is wired to.
//
// Outgoing bytes go to LineEnd::write as the USART sends them. Incoming
// bytes are pulled from LineEnd::read into a staging buffer, from which the
// machine hands them to the USART one at a time. The line end is told the
// frame, the modem lines and the break only when they change (and once in
// full when it is attached), so a line that never changes costs nothing.
// The line end is not owned.

#include "platform/host/line_end.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The host line frame for an asynchronous 8251A mode instruction whose
// transmit and receive clocks run at `usart_clock_hz`; none for a
// synchronous mode (the host line stays as it was).
std::optional<LineFrame> line_frame_for_mode(uint8_t mode, uint32_t usart_clock_hz);

class UsartLine {
public:
    static constexpr size_t staging_capacity = 1024;

    void attach(LineEnd* line);
    void detach();
    LineEnd* line() const { return far_end_; }
    bool attached() const { return far_end_ != nullptr; }

    // A byte the USART sends; false while the line end cannot take it.
    // Without a line the byte goes nowhere.
    bool transmit(uint8_t byte);

    void set_frame(const LineFrame& frame);
    void set_modem_control(ModemControl lines);
    void set_break(bool on);

    bool has_staged() const { return staged_begin_ != staged_end_; }
    size_t staged_count() const { return staged_end_ - staged_begin_; }
    bool staging_full() const { return staged_begin_ == 0 && staged_end_ == staging_capacity; }
    uint8_t take_staged();
    // Pulls what the line end has into the staging buffer while there is
    // room; answers true when bytes came.
    bool pull();
    // True when the last pull filled the buffer, so the line end may hold more.
    bool may_hold_more() const { return last_pull_filled_; }

    ModemStatus refresh_modem_status();
    ModemStatus modem_status() const { return status_; }

private:
    LineEnd* far_end_ = nullptr;
    uint8_t staging_[staging_capacity];
    size_t staged_begin_ = 0;
    size_t staged_end_ = 0;
    bool last_pull_filled_ = false;

    std::optional<LineFrame> frame_sent_;
    std::optional<ModemControl> control_sent_;
    std::optional<bool> break_sent_;
    ModemStatus status_;
};

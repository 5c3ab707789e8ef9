/*
 * Connects a USART to a host LineEnd. Settings pass through only when they differ from the last
 * value sent, which the optional members remember, and received bytes go through a linear staging
 * buffer that pull fills and take_staged empties.
 */
#include "platform/pc98/usart_line.h"

#include <cstring>

std::optional<LineFrame> line_frame_for_mode(uint8_t mode, uint32_t usart_clock_hz)
{
    static constexpr uint32_t clocks_per_bit[4] = {0, 1, 16, 64}; // mode bits 1-0; 00 is synchronous
    uint32_t factor = clocks_per_bit[mode & 0x03];
    if (factor == 0)
        return std::nullopt;

    LineFrame frame;
    // Mode 4Eh with a 153,600 Hz clock gives 153,600 / 16 = 9600 bit/s, 8 data bits, no parity and
    // one stop bit.
    frame.bits_per_second = usart_clock_hz / factor;
    frame.data_bits = static_cast<uint8_t>(5 + ((mode >> 2) & 0x03));
    if (mode & 0x10)
        frame.parity = (mode & 0x20) ? Parity::even : Parity::odd;
    else
        frame.parity = Parity::none;
    switch (mode >> 6) {
    case 2:
        frame.stop_bits = StopBits::one_and_half;
        break;
    case 3:
        frame.stop_bits = StopBits::two;
        break;
    default:
        frame.stop_bits = StopBits::one; // Assumption: the invalid 00 is taken as one stop bit
        break;
    }
    return frame;
}

void UsartLine::attach(LineEnd* line)
{
    far_end_ = line;
    // Bytes staged from the previous line are dropped. Emptying the remembered settings lets the
    // next set_frame, set_modem_control and set_break through even with unchanged values; the
    // caller has to make those calls, as nothing is sent from here.
    staged_begin_ = staged_end_ = 0;
    last_pull_filled_ = false;
    frame_sent_.reset();
    control_sent_.reset();
    break_sent_.reset();
    status_ = line ? line->modem_status() : ModemStatus{};
}

void UsartLine::detach() { attach(nullptr); }

bool UsartLine::transmit(uint8_t byte)
{
    if (!far_end_)
        return true;
    return far_end_->write(&byte, 1) == 1;
}

void UsartLine::set_frame(const LineFrame& frame)
{
    if (!far_end_ || frame_sent_ == frame)
        return;
    frame_sent_ = frame;
    far_end_->set_frame(frame);
}

void UsartLine::set_modem_control(ModemControl lines)
{
    if (!far_end_ || control_sent_ == lines)
        return;
    control_sent_ = lines;
    far_end_->set_modem_control(lines);
}

void UsartLine::set_break(bool on)
{
    if (!far_end_ || break_sent_ == on)
        return;
    break_sent_ = on;
    far_end_->set_break(on);
}

uint8_t UsartLine::take_staged()
{
    // Requires has_staged(); the indexes are not checked here.
    uint8_t byte = staging_[staged_begin_++];
    if (staged_begin_ == staged_end_)
        staged_begin_ = staged_end_ = 0;
    return byte;
}

bool UsartLine::pull()
{
    if (!far_end_)
        return false;
    // Moves the unread bytes to the front so that all free space is in one piece: with begin 1000
    // and end 1024, 24 bytes move and room becomes 1000. The ranges may overlap, hence memmove.
    if (staged_begin_ > 0) {
        std::memmove(staging_, staging_ + staged_begin_, staged_end_ - staged_begin_);
        staged_end_ -= staged_begin_;
        staged_begin_ = 0;
    }
    size_t room = staging_capacity - staged_end_;
    if (room == 0)
        return false;
    size_t got = far_end_->read(staging_ + staged_end_, room);
    if (got > room)
        got = room; // a line end must not hand over more than asked
    staged_end_ += got;
    last_pull_filled_ = got == room;
    return got > 0;
}

ModemStatus UsartLine::refresh_modem_status()
{
    if (far_end_)
        status_ = far_end_->modem_status();
    return status_;
}

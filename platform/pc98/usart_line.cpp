#include "platform/pc98/usart_line.h"

#include <cstring>

std::optional<LineFrame> line_frame_for_mode(uint8_t mode, uint32_t usart_clock_hz)
{
    static constexpr uint32_t clocks_per_bit[4] = {0, 1, 16, 64}; // mode bits 1-0; 00 is synchronous
    uint32_t factor = clocks_per_bit[mode & 0x03];
    if (factor == 0)
        return std::nullopt;

    LineFrame frame;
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
    far_end = line;
    staged_begin = staged_end = 0;
    last_pull_filled = false;
    frame_sent.reset();
    control_sent.reset();
    break_sent.reset();
    status = line ? line->modem_status() : ModemStatus{};
}

void UsartLine::detach() { attach(nullptr); }

bool UsartLine::transmit(uint8_t byte)
{
    if (!far_end)
        return true;
    return far_end->write(&byte, 1) == 1;
}

void UsartLine::set_frame(const LineFrame& frame)
{
    if (!far_end || frame_sent == frame)
        return;
    frame_sent = frame;
    far_end->set_frame(frame);
}

void UsartLine::set_modem_control(ModemControl lines)
{
    if (!far_end || control_sent == lines)
        return;
    control_sent = lines;
    far_end->set_modem_control(lines);
}

void UsartLine::set_break(bool on)
{
    if (!far_end || break_sent == on)
        return;
    break_sent = on;
    far_end->set_break(on);
}

uint8_t UsartLine::take_staged()
{
    uint8_t byte = staging[staged_begin++];
    if (staged_begin == staged_end)
        staged_begin = staged_end = 0;
    return byte;
}

bool UsartLine::pull()
{
    if (!far_end)
        return false;
    if (staged_begin > 0) {
        std::memmove(staging, staging + staged_begin, staged_end - staged_begin);
        staged_end -= staged_begin;
        staged_begin = 0;
    }
    size_t room = staging_capacity - staged_end;
    if (room == 0)
        return false;
    size_t got = far_end->read(staging + staged_end, room);
    if (got > room)
        got = room; // a line end must not hand over more than asked
    staged_end += got;
    last_pull_filled = got == room;
    return got > 0;
}

ModemStatus UsartLine::refresh_modem_status()
{
    if (far_end)
        status = far_end->modem_status();
    return status;
}

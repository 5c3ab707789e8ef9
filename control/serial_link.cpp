#include "control/serial_link.h"

#include "platform/console/console.h"
#include "protocol/link.h"
#include "serial/channel.h"
#include "protocol/line_speeds.h"
#include "serial/link_config.h"

#include <cstdio>
#include <cstdlib>

SerialLink* serial_link = nullptr;

namespace {
constexpr int16_t link_channel = 0;
} // namespace

SerialLink::SerialLink(const LineBringUp& bring_up_line)
{
    serial_link = this;
    if ((bring_up_line && !bring_up_line()) || sio_open(link_channel, default_link_config) != 0) {
        quit_flag = 1;
        return;
    }
    opened_ = true;
}

SerialLink::~SerialLink()
{
    if (opened_)
        static_cast<void>(sio_close(link_channel)); // on the way out: a channel that was open always closes
    if (serial_link == this)
        serial_link = nullptr;
}

void SerialLink::set_line_speed(const char* text)
{
    long speed = std::atol(text);
    for (uint16_t index = 0; index < std::size(line_speeds); ++index) {
        if (line_speeds[index] != speed)
            continue;
        // A speed the timer's clock cannot make leaves the port, and the
        // index kept for -P, as they were; the operator is told it is unknown.
        if (sio_set_format(link_channel, static_cast<int16_t>(index), default_link_config.mode_byte) != 0)
            break;
        default_link_config.speed_index = index;
        console_print(" Baud = %ld\n", speed);
        return;
    }
    console_print(" [ Unknown Baud ] %s\n", text);
}

void SerialLink::set_line_format(const char* text)
{
    // No hexadecimal number at all reads as 0, which is stored as 02h.
    unsigned value = 0;
    std::sscanf(text, "%x", &value);
    uint8_t mode_byte = static_cast<uint8_t>((value & 0xFC) | 0x02);
    default_link_config.mode_byte = mode_byte;
    // The speed in force was accepted by -B or is the default, which the
    // port can always make: only the frame changes.
    static_cast<void>(sio_set_format(link_channel, static_cast<int16_t>(default_link_config.speed_index), mode_byte));
    console_print(" Com parameter = %02X\n", mode_byte);
}

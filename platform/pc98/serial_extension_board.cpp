/*
 * Models a two-channel serial board: each channel combines USART pin states with its enable bits
 * into one interrupt level, and turns a rate code into a line speed. Enable writes, pin changes
 * and reset all pass through update_interrupt(), which reports only changes of level. The switch
 * setting is fixed at construction and selects an interrupt route from a table.
 */
#include "platform/pc98/serial_extension_board.h"

namespace {
using Route = SerialExtensionBoard::InterruptRoute;
using enum SerialExtensionBoard::Controller;

// How the board wires each switch position; channel 2's switch is wired
// with positions 1 and 4, 2 and 5, 3 and 6 exchanged.
constexpr Route routes[SerialExtensionBoard::channel_count][8] = {
    {{master, 3}, {master, 5}, {master, 6}, {slave, 1}, {none, 0}, {slave, 4}, {slave, 5}, {none, 0}},
    {{master, 3}, {none, 0}, {slave, 4}, {slave, 5}, {master, 5}, {master, 6}, {slave, 1}, {none, 0}},
};
} // namespace

SerialExtensionBoard::SerialExtensionBoard(const uint8_t (&switch_setting)[channel_count], Lines lines)
    : lines_(std::move(lines))
{
    for (unsigned channel = 0; channel < channel_count; ++channel)
        channels_[channel].switch_setting = switch_setting[channel] & switch_bits;
    reset();
}

void SerialExtensionBoard::reset()
{
    for (unsigned channel = 0; channel < channel_count; ++channel) {
        channels_[channel].interrupt_enable = 0;
        channels_[channel].rate = 4;
        channels_[channel].control = 0;
        // With the enables cleared the level can only be low, so a channel that was requesting
        // reports its drop here.
        update_interrupt(channel);
    }
}

uint32_t SerialExtensionBoard::bits_per_second_for_rate(uint8_t rate)
{
    // Assumption: values outside 1 to 11 name no speed and leave the line as it was.
    if (rate < 1 || rate > 11)
        return 0;
    // Each step down in the code doubles the speed: 11 gives 75, 4 gives 75 << 7 = 9600, and 1
    // gives 76800.
    return 75u << (11 - rate);
}

SerialExtensionBoard::InterruptRoute SerialExtensionBoard::route_for(unsigned channel, uint8_t switch_setting)
{
    return routes[channel % channel_count][switch_setting & switch_bits];
}

uint8_t SerialExtensionBoard::read(unsigned channel, unsigned offset)
{
    const Channel& c = channels_[channel % channel_count];
    switch (offset) {
    case 0: {
        uint8_t signals = lines_.read_signal_lines ? lines_.read_signal_lines(channel) : 0;
        // The switch takes the low three bits and the signal lines keep the upper five: signals
        // A7h with switch 2 read as A2h.
        return static_cast<uint8_t>((signals & ~switch_bits) | c.switch_setting);
    }
    default:
        return 0xFF; // Assumption: the rate and control ports cannot be read back
    }
}

void SerialExtensionBoard::write(unsigned channel, unsigned offset, uint8_t value)
{
    channel %= channel_count;
    Channel& c = channels_[channel];
    switch (offset) {
    case 0:
        c.interrupt_enable = value;
        update_interrupt(channel);
        return;
    case 1: {
        c.rate = value;
        uint32_t speed = bits_per_second_for_rate(value);
        if (speed != 0 && lines_.rate_changed)
            lines_.rate_changed(channel, speed);
        return;
    }
    default:
        c.control = value; // the board's own setup; nothing here depends on it
        return;
    }
}

void SerialExtensionBoard::set_usart_pins(unsigned channel, bool rxrdy, bool txrdy, bool txempty)
{
    channel %= channel_count;
    // Pins are packed in the bit layout of the enable register, so that one AND matches them.
    channels_[channel].pins = (rxrdy ? enable_receive_ready : 0) | (txempty ? enable_transmit_empty : 0) |
                             (txrdy ? enable_transmit_ready : 0);
    update_interrupt(channel);
}

void SerialExtensionBoard::update_interrupt(unsigned channel)
{
    Channel& c = channels_[channel];
    // Enabling a condition that already holds raises the level at once: pins 04h with enable 04h
    // give true, while enable 01h gives false.
    bool level = (c.pins & c.interrupt_enable & (enable_receive_ready | enable_transmit_empty | enable_transmit_ready)) != 0;
    if (level == c.level)
        return;
    // The level is stored before the callback, so a nested call compares against the new state and
    // does not report it twice.
    c.level = level;
    if (lines_.interrupt_changed)
        lines_.interrupt_changed(channel, level);
}

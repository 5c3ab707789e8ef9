#pragma once
// The RS-232C extension board's own logic, beside its two USARTs: per
// channel an interrupt-enable register, a rate port, a control port and a
// switch that chooses the interrupt line.
//
// Offsets within a channel: 0 is the interrupt-enable register on write
// (bit 0 receive ready, bit 1 transmit empty, bit 2 transmit ready) and,
// on read, the switch setting in bits 0-2 with the channel's signal lines
// above; 1 is the rate port (rate value r: 75 x 2^(11 - r) bit/s); 2 is
// the control port. The board map places these and the USARTs on the bus.
//
// The channel's interrupt is its USART's pins gated by the enables,
// reported through `interrupt_changed`; which 8259A line it drives is the
// switch's business (route_for).

#include "platform/pc98/pc98_registers.h"

#include <cstdint>
#include <functional>

class SerialExtensionBoard : public SerialExtensionBoardRegisters {
public:
    static constexpr unsigned channel_count = 2;

    enum class Controller : uint8_t { none, master, slave };
    struct InterruptRoute {
        Controller controller = Controller::none;
        unsigned line = 0;

        bool operator==(const InterruptRoute&) const = default;
    };

    struct Lines {
        std::function<void(unsigned channel, bool level)> interrupt_changed;
        // A rate value that names a speed was written (bit/s at 16 clocks per bit).
        std::function<void(unsigned channel, uint32_t bits_per_second)> rate_changed;
        // The channel's signal lines as the switch port shows them in bits 3-7.
        std::function<uint8_t(unsigned channel)> read_signal_lines;
    };

    SerialExtensionBoard(const uint8_t (&switch_setting)[channel_count], Lines lines = {});

    // Assumption: after reset the enables are off, the control ports hold
    // 00h and the rate ports 4 (9600 bit/s).
    void reset();

    uint8_t read(unsigned channel, unsigned offset);
    void write(unsigned channel, unsigned offset, uint8_t value);

    // The channel's USART pins.
    void set_usart_pins(unsigned channel, bool rxrdy, bool txrdy, bool txempty);

    // The 8259A line that the switch setting wires the channel's interrupt to.
    static InterruptRoute route_for(unsigned channel, uint8_t switch_setting);
    InterruptRoute route(unsigned channel) const { return route_for(channel, channels_[channel].switch_setting); }

    // Read without changing anything.
    uint8_t interrupt_enable(unsigned channel) const { return channels_[channel].interrupt_enable; }
    uint8_t rate_value(unsigned channel) const { return channels_[channel].rate; }
    uint8_t control_value(unsigned channel) const { return channels_[channel].control; }
    bool interrupt_level(unsigned channel) const { return channels_[channel].level; }
    // The speed of a rate value, 0 for a value that names none.
    static uint32_t bits_per_second_for_rate(uint8_t rate);

private:
    struct Channel {
        uint8_t switch_setting = 0;
        uint8_t interrupt_enable = 0;
        uint8_t rate = 4;
        uint8_t control = 0;
        uint8_t pins = 0; // the USART pins, in the enable register's bit places
        bool level = false;
    };

    void update_interrupt(unsigned channel);

    Lines lines_;
    Channel channels_[channel_count];
};

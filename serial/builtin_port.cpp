// The built-in RS-232C port at register level: the wait-port and divisor
// rules, open, set format and close, and the port's ChannelPorts for the
// channel core. Every routine makes its port accesses in a fixed order, and
// writes to the I/O wait port stand only where the hardware needs time
// between two accesses.

#include "serial/builtin_port.h"

#include "platform/pc98/pc98_ports.h"
#include "platform/pc98/pc98_registers.h"
#include "platform/pc98/port_access.h"
#include "serial/port_state.h"

namespace {
// 8255 port C bits 0-2: the port's interrupt enables.
constexpr uint8_t interrupt_enable_bits = 0x07;
constexpr uint8_t receive_interrupt_enable = 0x01;

// An 8255 command that sets one bit of port C.
constexpr uint8_t set_port_c_bit(uint8_t bit) { return static_cast<uint8_t>(bit << 1 | Ppi8255Registers::bit_set_reset_value); }
constexpr uint8_t set_receive_interrupt = set_port_c_bit(0);  // 01h
constexpr uint8_t set_transmit_interrupt = set_port_c_bit(2); // 05h

// Counter 2, low byte then high byte, mode 3 (square wave), binary: B6h.
constexpr uint8_t timer_counter2_square_wave = 2 << 6 | Pit8253Registers::read_load_low_then_high | 3 << 1;

constexpr uint8_t clock_bit = 0x20; // port 42h bit 5: the timer counts 1.9968 MHz
constexpr uint16_t fast_clock_base = 2048;
constexpr int16_t fast_clock_highest_index = 10;
constexpr uint16_t slow_clock_base = 1664;
constexpr int16_t slow_clock_highest_index = 9;

InterruptLine builtin_line() { return interrupt_line(builtin_port_vector); } // IR4 of the master

void program_divisor(uint16_t divisor)
{
    uint8_t low = divisor & 0xFF;
    uint8_t high = divisor >> 8;
    port_out(Pc98Port::timer_control, timer_counter2_square_wave);
    wait_port_write(low);
    port_out(Pc98Port::timer_counter2, low);
    wait_port_write(high);
    port_out(Pc98Port::timer_counter2, high);
}

// The enables and the line mask are written back a wait after the read
// that gave them.
void write_enables(uint8_t enables)
{
    wait_port_write(enables);
    port_out(Pc98Port::interrupt_enables, enables);
}

void write_line_mask(uint8_t mask)
{
    wait_port_write(mask);
    port_out(builtin_line().mask_port, mask);
}

void hold_interrupts(const ChannelPorts& ports)
{
    uint8_t enables = port_in(ports.interrupt_enables);
    wait_port_write(enables);
    port_out(ports.interrupt_enables, enables & ~interrupt_enable_bits);
}

void start_transmit(const ChannelPorts&) { port_out(Pc98Port::ppi_control, set_transmit_interrupt); }

// Port C's bits are set one at a time, transmit-ready first.
void release_interrupts(const ChannelPorts& ports, bool transmit)
{
    if (transmit)
        start_transmit(ports);
    port_out(Pc98Port::ppi_control, set_receive_interrupt);
}
} // namespace

const ChannelPorts builtin_channel_ports = {
    Pc98Port::usart_data, Pc98Port::usart_command, Pc98Port::signal_lines, Pc98Port::interrupt_enables,
    wait_port_write, hold_interrupts, release_interrupts, start_transmit,
};

int32_t sio_divisor(int16_t speed_index, IndexComparison comparison)
{
    bool slow_clock = port_in(Pc98Port::system_port) & clock_bit;
    uint16_t base = slow_clock ? slow_clock_base : fast_clock_base;
    int16_t highest = slow_clock ? slow_clock_highest_index : fast_clock_highest_index;
    if (comparison == IndexComparison::as_unsigned) {
        if (static_cast<uint16_t>(speed_index) > static_cast<uint16_t>(highest))
            return -1;
    } else {
        if (speed_index > highest)
            return -1;
        if (speed_index < 0)
            return base; // not shifted at all: 75 bit/s
    }
    return base >> speed_index;
}

int16_t sio_port_init(const LinkConfig& config, uint8_t flow_lines)
{
    int32_t divisor = sio_divisor(static_cast<int16_t>(config.speed_index), IndexComparison::as_unsigned);
    if (divisor < 0)
        return -1;

    interrupts_on();
    sio_wait_port();
    port_out(Pc98Port::interrupt_enables, port_in(Pc98Port::interrupt_enables) & ~interrupt_enable_bits);
    usart_reset(builtin_channel_ports);

    port_state.saved_vector = get_vector(builtin_port_vector);
    set_vector(builtin_port_vector, sio_isr);

    program_divisor(static_cast<uint16_t>(divisor));
    channel_start(port_state, config, flow_lines);

    interrupts_off();
    usart_write_mode(builtin_channel_ports, config.mode_byte);
    write_enables((port_in(Pc98Port::interrupt_enables) & ~interrupt_enable_bits) | receive_interrupt_enable);
    write_line_mask(port_in(builtin_line().mask_port) & ~builtin_line().bit);
    interrupts_on();
    return 0;
}

int16_t sio_port_reprogram(int16_t speed_index, uint8_t mode_byte)
{
    int32_t divisor = sio_divisor(speed_index, IndexComparison::as_signed);
    if (divisor < 0)
        return -1;

    sio_wait_port();
    usart_reset(builtin_channel_ports);
    wait_port_write(UsartCommand::internal_reset);
    usart_write_mode(builtin_channel_ports, mode_byte);
    program_divisor(static_cast<uint16_t>(divisor));
    return 0;
}

int16_t sio_port_close()
{
    interrupts_off();
    write_enables(port_in(Pc98Port::interrupt_enables) & ~interrupt_enable_bits);
    write_line_mask(port_in(builtin_line().mask_port) | builtin_line().bit);
    set_vector(builtin_port_vector, port_state.saved_vector);
    interrupts_on();
    return 0;
}

void sio_isr() { channel_interrupt(port_state, builtin_channel_ports, builtin_line().on_slave); }

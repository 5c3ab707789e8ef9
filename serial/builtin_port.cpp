// The built-in RS-232C port at register level: the wait-port and divisor
// rules, the USART reset sequence, open, set format, close, the interrupt
// handler, status, send break and error reset. Every routine makes its port
// accesses in a fixed order, and writes to the I/O wait port stand only where
// the hardware needs time between two accesses.

#include "serial/builtin_port.h"

#include "platform/pc98/port_access.h"
#include "serial/channel.h"
#include "serial/port_state.h"

namespace {
// 8251A status bits read at the command port.
constexpr uint8_t status_transmit_ready = 0x01; // bit 0: TxRDY
constexpr uint8_t status_receive_ready = 0x02;  // bit 1: RxRDY
constexpr uint8_t status_break_detect = 0x40;   // bit 6: SYNDET/BRKDET

// 8255 port C bits 0-2: the port's interrupt enables.
constexpr uint8_t interrupt_enable_bits = 0x07;
constexpr uint8_t receive_interrupt_enable = 0x01;
// 8255 bit set/reset commands on port C.
constexpr uint8_t set_receive_interrupt = 0x01;  // bit 0 on
constexpr uint8_t set_transmit_interrupt = 0x05; // bit 2 on

constexpr uint8_t timer_counter2_square_wave = 0xB6; // counter 2, LSB then MSB, mode 3, binary
constexpr uint8_t end_of_interrupt = 0x20;           // OCW2: non-specific EOI
constexpr uint8_t ir4_mask_bit = 0x10;               // vector 0Ch on the master 8259A

constexpr uint8_t clock_bit = 0x20; // port 42h bit 5: the timer counts 1.9968 MHz
constexpr uint16_t fast_clock_base = 2048;
constexpr int16_t fast_clock_highest_index = 10;
constexpr uint16_t slow_clock_base = 1664;
constexpr int16_t slow_clock_highest_index = 9;

constexpr uint16_t bios_wait_port_bits = 0x1801;
constexpr uint16_t break_passes = 45000; // four wait-port writes each: the length of a break

void wait(uint8_t value) { port_out(port_state.wait_port, value); }

// The mode instruction as written: the clock factor is always 16.
uint8_t mode_instruction(uint8_t mode_byte) { return (mode_byte & 0xFC) | 0x02; }

// Command bits for a command that keeps the flow lines as they are.
uint8_t with_flow_lines(uint8_t command)
{
    return port_state.flow_off == 1 ? command ^ port_state.flow_lines : command;
}

void program_divisor(uint16_t divisor)
{
    uint8_t low = divisor & 0xFF;
    uint8_t high = divisor >> 8;
    port_out(Pc98Port::timer_control, timer_counter2_square_wave);
    wait(low);
    port_out(Pc98Port::timer_counter2, low);
    wait(high);
    port_out(Pc98Port::timer_counter2, high);
}

// Three writes of 00h bring the 8251A from any state (mode, sync characters
// or commands) to taking commands; 40h then resets it to expect a mode.
void reset_usart()
{
    port_out(Pc98Port::usart_command, UsartCommand::none);
    wait(0x00);
    port_out(Pc98Port::usart_command, UsartCommand::none);
    wait(0x00);
    port_out(Pc98Port::usart_command, UsartCommand::none);
    wait(UsartCommand::internal_reset);
    port_out(Pc98Port::usart_command, UsartCommand::internal_reset);
}

void write_mode_and_command(uint8_t mode_byte)
{
    uint8_t mode = mode_instruction(mode_byte);
    port_out(Pc98Port::usart_command, mode);
    wait(mode);
    port_out(Pc98Port::usart_command, UsartCommand::normal);
}
} // namespace

void sio_wait_port()
{
    port_state.wait_port = (bios_word_0500() & bios_wait_port_bits) ? Pc98Port::wait_port_fast : Pc98Port::wait_port_slow;
}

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
    reset_usart();

    port_state.saved_vector = get_vector(builtin_port_vector);
    set_vector(builtin_port_vector, sio_isr);

    program_divisor(static_cast<uint16_t>(divisor));

    ring_init(port_state.tx_ring, config.tx_buffer, config.tx_size);
    ring_init(port_state.rx_ring, config.rx_buffer, config.rx_size);
    port_state.flow_off = 0;
    port_state.transmitting = 0;
    port_state.flow_lines = flow_lines;

    interrupts_off();
    write_mode_and_command(config.mode_byte);

    uint8_t enables = (port_in(Pc98Port::interrupt_enables) & ~interrupt_enable_bits) | receive_interrupt_enable;
    wait(enables);
    port_out(Pc98Port::interrupt_enables, enables);

    uint8_t mask = port_in(Pc98Port::master_pic_mask) & ~ir4_mask_bit;
    wait(mask);
    port_out(Pc98Port::master_pic_mask, mask);

    interrupts_on();
    return 0;
}

int16_t sio_port_reprogram(int16_t speed_index, uint8_t mode_byte)
{
    int32_t divisor = sio_divisor(speed_index, IndexComparison::as_signed);
    if (divisor < 0)
        return -1;

    sio_wait_port();
    reset_usart();
    wait(UsartCommand::internal_reset);
    write_mode_and_command(mode_byte);
    program_divisor(static_cast<uint16_t>(divisor));
    return 0;
}

int16_t sio_port_close()
{
    interrupts_off();
    uint8_t enables = port_in(Pc98Port::interrupt_enables) & ~interrupt_enable_bits;
    wait(enables);
    port_out(Pc98Port::interrupt_enables, enables);

    uint8_t mask = port_in(Pc98Port::master_pic_mask) | ir4_mask_bit;
    wait(mask);
    port_out(Pc98Port::master_pic_mask, mask);

    set_vector(builtin_port_vector, port_state.saved_vector);
    interrupts_on();
    return 0;
}

// One byte each way at most, receiving first; no loop, no error bits.
void sio_isr()
{
    uint8_t enables = port_in(Pc98Port::interrupt_enables);
    wait(enables);
    port_out(Pc98Port::interrupt_enables, enables & ~interrupt_enable_bits);

    if (port_in(Pc98Port::usart_command) & status_receive_ready) {
        ByteRing& rx = port_state.rx_ring;
        rx.ring_base[rx.write_pos] = port_in(Pc98Port::usart_data);
        if (port_in(Pc98Port::usart_command) & status_break_detect)
            port_state.break_flag = 1;
        uint16_t next = ring_advance(rx, rx.write_pos);
        if (next != rx.read_pos)
            rx.write_pos = next; // else the ring is full and the byte is dropped
        if (ring_count(rx) > ring_high_mark(rx))
            sio_flow_off();
    }

    if (port_state.transmitting == 1) {
        if (port_in(Pc98Port::usart_command) & status_transmit_ready) {
            ByteRing& tx = port_state.tx_ring;
            port_out(Pc98Port::usart_data, tx.ring_base[tx.read_pos]);
            tx.read_pos = ring_advance(tx, tx.read_pos);
            if (tx.read_pos == tx.write_pos)
                port_state.transmitting = 0; // the transmit-ready interrupt stays off
            else
                port_out(Pc98Port::ppi_control, set_transmit_interrupt);
        } else {
            port_out(Pc98Port::ppi_control, set_transmit_interrupt);
        }
    }

    port_out(Pc98Port::ppi_control, set_receive_interrupt);
    port_out(Pc98Port::master_pic_command, end_of_interrupt);
}

uint16_t sio_port_status()
{
    uint8_t status = port_in(Pc98Port::usart_command);
    wait(status);
    uint8_t signals = port_in(Pc98Port::signal_lines);
    return static_cast<uint16_t>(status << 8 | signals);
}

void sio_port_send_break()
{
    uint8_t command = with_flow_lines(UsartCommand::normal | UsartCommand::send_break);
    port_out(Pc98Port::usart_command, command);
    for (uint16_t pass = 0; pass < break_passes; ++pass) {
        wait(command);
        wait(command);
        wait(command);
        wait(command);
    }
    port_out(Pc98Port::usart_command, command & ~UsartCommand::send_break);
}

void sio_port_reset_error()
{
    port_out(Pc98Port::usart_command, with_flow_lines(UsartCommand::normal | UsartCommand::error_reset));
    port_state.break_flag = 0;
}

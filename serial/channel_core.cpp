// The serial channel core that the built-in port and the extension board's
// channels share. Every routine makes its port accesses in a fixed order;
// what a channel does differently is called through its ChannelPorts.

#include "serial/channel_core.h"

#include "platform/pc98/pc98_ports.h"
#include "platform/pc98/pc98_registers.h"
#include "serial/link_config.h"
#include "serial/port_state.h"

namespace {
constexpr uint8_t baud_factor_16 = 0x02; // mode bits 1-0: 16 clocks per bit
constexpr uint16_t break_passes = 45000; // four wait-port writes each: the length of a break

using Pic = Pic8259Registers;
constexpr uint8_t read_in_service = Pic::ocw3_flag | Pic::ocw3_read_register | Pic::ocw3_read_in_service;

uint8_t with_flow_lines(const ChannelState& channel, uint8_t command)
{
    return channel.flow_off == 1 ? command ^ channel.flow_lines : command;
}

void receive_byte(ChannelState& channel, const ChannelPorts& ports)
{
    ByteRing& rx = channel.rx_ring;
    rx.ring_base[rx.write_pos] = port_in(ports.data);
    if (port_in(ports.command) & Usart8251Registers::status_break_detect)
        channel.break_flag = 1;
    uint16_t next = ring_advance(rx, rx.write_pos);
    if (next != rx.read_pos)
        rx.write_pos = next; // else the ring is full and the byte is dropped
    if (ring_count(rx) > ring_high_mark(rx))
        channel_flow_off(channel, ports);
}

// Sends the next byte when the USART can take it; true while the
// transmit-ready interrupt is still wanted.
bool transmit_byte(ChannelState& channel, const ChannelPorts& ports)
{
    if (!(port_in(ports.command) & Usart8251Registers::status_txrdy))
        return true;
    ByteRing& tx = channel.tx_ring;
    port_out(ports.data, tx.ring_base[tx.read_pos]);
    tx.read_pos = ring_advance(tx, tx.read_pos);
    if (tx.read_pos != tx.write_pos)
        return true;
    channel.transmitting = 0; // the transmit-ready interrupt stays off
    return false;
}

void end_of_interrupt(bool line_on_slave)
{
    if (!line_on_slave) {
        port_out(Pc98Port::master_pic_command, Pic::ocw2_non_specific_eoi);
        return;
    }
    // The master's IR7 ends only when no other slave line is in service.
    port_out(Pc98Port::slave_pic_command, Pic::ocw2_non_specific_eoi);
    port_out(Pc98Port::slave_pic_command, read_in_service);
    if (port_in(Pc98Port::slave_pic_command) == 0)
        port_out(Pc98Port::master_pic_command, Pic::ocw2_non_specific_eoi);
}
} // namespace

InterruptLine interrupt_line(uint8_t vector)
{
    constexpr uint8_t first_master_vector = 0x08;
    constexpr uint8_t first_slave_vector = 0x10;
    if (vector < first_slave_vector)
        return {false, Pc98Port::master_pic_mask, static_cast<uint8_t>(1u << (vector - first_master_vector))};
    return {true, Pc98Port::slave_pic_mask, static_cast<uint8_t>(1u << (vector - first_slave_vector))};
}

void sio_wait_port()
{
    constexpr uint16_t bios_wait_port_bits = 0x1801;
    port_state.wait_port = (bios_word_0500() & bios_wait_port_bits) ? Pc98Port::wait_port_fast : Pc98Port::wait_port_slow;
}

void wait_port_write(uint8_t value) { port_out(port_state.wait_port, value); }

void usart_reset(const ChannelPorts& ports)
{
    port_out(ports.command, UsartCommand::none);
    ports.settle(UsartCommand::none);
    port_out(ports.command, UsartCommand::none);
    ports.settle(UsartCommand::none);
    port_out(ports.command, UsartCommand::none);
    ports.settle(UsartCommand::internal_reset);
    port_out(ports.command, UsartCommand::internal_reset);
}

void usart_write_mode(const ChannelPorts& ports, uint8_t mode_byte)
{
    uint8_t mode = (mode_byte & ~Usart8251Registers::mode_baud_factor) | baud_factor_16;
    port_out(ports.command, mode);
    ports.settle(mode);
    port_out(ports.command, UsartCommand::normal);
}

void channel_start(ChannelState& channel, const LinkConfig& config, uint8_t flow_lines)
{
    ring_init(channel.tx_ring, config.tx_buffer, config.tx_size);
    ring_init(channel.rx_ring, config.rx_buffer, config.rx_size);
    channel.flow_off = 0;
    channel.transmitting = 0;
    channel.flow_lines = flow_lines;
}

void channel_flow_off(ChannelState& channel, const ChannelPorts& ports)
{
    channel.flow_off = 1;
    port_out(ports.command, UsartCommand::normal ^ channel.flow_lines);
}

void channel_flow_on(ChannelState& channel, const ChannelPorts& ports)
{
    channel.flow_off = 0;
    port_out(ports.command, UsartCommand::normal);
}

void channel_interrupt(ChannelState& channel, const ChannelPorts& ports, bool line_on_slave)
{
    ports.hold_interrupts(ports);
    if (port_in(ports.command) & Usart8251Registers::status_rxrdy)
        receive_byte(channel, ports);
    bool transmit = channel.transmitting == 1 && transmit_byte(channel, ports);
    ports.release_interrupts(ports, transmit);
    end_of_interrupt(line_on_slave);
}

int16_t channel_getc(ChannelState& channel, const ChannelPorts& ports)
{
    int16_t result = ring_take(channel.rx_ring);
    if (channel.flow_off == 1 && ring_count(channel.rx_ring) <= ring_low_mark(channel.rx_ring))
        channel_flow_on(channel, ports);
    return result;
}

int16_t channel_putc(ChannelState& channel, const ChannelPorts& ports, uint8_t byte)
{
    // The new write_pos is stored before transmitting is tested, so a handler
    // that drained the ring just before is restarted here.
    if (!ring_put(channel.tx_ring, byte))
        return -1;
    if (channel.transmitting == 0) {
        channel.transmitting = 1;
        ports.start_transmit(ports);
    }
    return 0;
}

uint16_t channel_status(const ChannelPorts& ports)
{
    uint8_t status = port_in(ports.command);
    wait_port_write(status);
    uint8_t signals = port_in(ports.signal_lines);
    return static_cast<uint16_t>(status << 8 | signals);
}

void channel_send_break(const ChannelState& channel, const ChannelPorts& ports)
{
    uint8_t command = with_flow_lines(channel, UsartCommand::normal | UsartCommand::send_break);
    port_out(ports.command, command);
    for (uint16_t pass = 0; pass < break_passes; ++pass) {
        wait_port_write(command);
        wait_port_write(command);
        wait_port_write(command);
        wait_port_write(command);
    }
    port_out(ports.command, command & ~UsartCommand::send_break);
}

void channel_reset_error(ChannelState& channel, const ChannelPorts& ports)
{
    port_out(ports.command, with_flow_lines(channel, UsartCommand::normal | UsartCommand::error_reset));
    channel.break_flag = 0;
}

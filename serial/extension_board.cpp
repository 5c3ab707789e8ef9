// Channels 1 and 2 on the extension board: the channel core with the
// board's own ports, a rate port in place of the timer, an interrupt-enable
// register in place of the 8255, and an interrupt line chosen by a switch
// that may sit on the slave 8259A.

#include "serial/extension_board.h"

#include "platform/pc98/pc98_ports.h"
#include "platform/pc98/pc98_registers.h"
#include "serial/port_state.h"

ExtBoardState ext_board;

namespace {
using Board = SerialExtensionBoardRegisters;
// Interrupt-enable register values; it is always written whole.
constexpr uint8_t enables_off = 0x00;
constexpr uint8_t enable_receive = Board::enable_receive_ready;
constexpr uint8_t enable_receive_and_transmit =
    Board::enable_receive_ready | Board::enable_transmit_ready;

constexpr uint8_t board_setup = 0xF2; // the control port's value at open
// Master IR7, where the slave's requests come in.
constexpr uint8_t cascade_mask_bit = 0x80;

// A channel's port: the recorded board byte is the high byte.
uint16_t board_port(uint16_t index, const uint8_t (&low_bytes)[2])
{
    return Pc98BoardPort::port(ext_channel_state(index).board_byte, low_bytes[index & 1]);
}
uint16_t rate_port(uint16_t index) { return board_port(index, Pc98BoardPort::rate); }
uint16_t control_port(uint16_t index) { return board_port(index, Pc98BoardPort::control); }

// The board's USART needs a few instruction times between writes; the
// host needs none, and a pause is no port access.
void pause(uint8_t) {}

void hold_interrupts(const ChannelPorts& ports) { port_out(ports.interrupt_enables, enables_off); }

void release_interrupts(const ChannelPorts& ports, bool transmit)
{
    port_out(ports.interrupt_enables, transmit ? enable_receive_and_transmit : enable_receive);
}

void start_transmit(const ChannelPorts& ports) { port_out(ports.interrupt_enables, enable_receive_and_transmit); }

uint8_t rate_value(int16_t speed_index) { return static_cast<uint8_t>(11 - speed_index); }

// The vector the channel's switch port selects now, under switch_mask.
int16_t vector_from_switch_port(uint16_t index)
{
    return ext_vector_for_switch(index, port_in(ext_channel_ports(index).interrupt_enables) & ext_board.switch_mask);
}

void channel_1_isr() { ext_isr(0); }
void channel_2_isr() { ext_isr(1); }
} // namespace

ExtChannelState& ext_channel_state(uint16_t index) { return ext_board.channel[index & 1]; }

ChannelPorts ext_channel_ports(uint16_t index)
{
    uint16_t interrupt_enables = board_port(index, Pc98BoardPort::interrupt_enables); // read: the switch and the signal lines
    return {
        board_port(index, Pc98BoardPort::usart_data), board_port(index, Pc98BoardPort::usart_command),
        interrupt_enables, interrupt_enables,
        pause, hold_interrupts, release_interrupts, start_transmit,
    };
}

uint8_t switch_mask_for(uint8_t irq_select) { return irq_select == 1 ? 3 : Board::switch_bits; }

int16_t ext_vector_for_switch(uint16_t index, uint8_t setting)
{
    static constexpr uint8_t channel_2_position[8] = {0, 4, 5, 6, 1, 2, 3, 7};
    static constexpr int16_t vector_of_position[8] = {0x0B, 0x0D, 0x0E, 0x11, -1, 0x14, 0x15, -1};
    setting &= Board::switch_bits;
    if ((index & 1) == 1)
        setting = channel_2_position[setting];
    return vector_of_position[setting];
}

InterruptHandler ext_handler(uint16_t index) { return (index & 1) == 0 ? channel_1_isr : channel_2_isr; }

int16_t ext_open(uint16_t index, const LinkConfig& config, uint8_t flow_lines)
{
    ExtChannelState& channel = ext_channel_state(index);
    uint8_t mask = switch_mask_for(config.irq_select);
    uint8_t rate = rate_value(static_cast<int16_t>(config.speed_index));

    interrupts_on();
    sio_wait_port();
    channel.board_byte = config.board_byte;
    ChannelPorts ports = ext_channel_ports(index);
    port_out(control_port(index), board_setup);

    port_out(ports.interrupt_enables, enables_off);
    uint8_t setting = port_in(ports.interrupt_enables) & mask;
    ext_board.switch_mask = mask;
    int16_t vector = ext_vector_for_switch(index, setting);
    if (vector < 0) {
        interrupts_on();
        return -1;
    }

    channel.saved_vector = get_vector(static_cast<uint8_t>(vector));
    set_vector(static_cast<uint8_t>(vector), ext_handler(index));

    usart_reset(ports);
    port_out(rate_port(index), rate);
    channel_start(channel, config, flow_lines);
    usart_write_mode(ports, config.mode_byte);
    port_out(ports.interrupt_enables, enable_receive);

    InterruptLine line = interrupt_line(static_cast<uint8_t>(vector));
    interrupts_off();
    channel.on_slave = line.on_slave ? 1 : 0;
    if (line.on_slave)
        port_out(Pc98Port::master_pic_mask, port_in(Pc98Port::master_pic_mask) & ~cascade_mask_bit);
    port_out(line.mask_port, port_in(line.mask_port) & ~line.bit);
    interrupts_on();
    return 0;
}

int16_t ext_set_format(uint16_t index, int16_t speed_index, uint8_t mode_byte)
{
    ChannelPorts ports = ext_channel_ports(index);
    usart_reset(ports);
    usart_write_mode(ports, mode_byte);
    port_out(rate_port(index), rate_value(speed_index));
    return 0;
}

int16_t ext_close(uint16_t index)
{
    port_out(ext_channel_ports(index).interrupt_enables, enables_off);
    int16_t vector = vector_from_switch_port(index);
    if (vector < 0)
        return -1;

    set_vector(static_cast<uint8_t>(vector), ext_channel_state(index).saved_vector);

    // On the slave, the master's IR7 stays open: the other channel may still use it.
    InterruptLine line = interrupt_line(static_cast<uint8_t>(vector));
    interrupts_off();
    uint8_t mask = port_in(line.mask_port) | line.bit;
    wait_port_write(mask);
    port_out(line.mask_port, mask);
    interrupts_on();
    return 0;
}

// The enables are off while the handler runs and written back whole at the end.
void ext_isr(uint16_t index)
{
    ExtChannelState& channel = ext_channel_state(index);
    channel_interrupt(channel, ext_channel_ports(index), channel.on_slave == 1);
}

// Channels 1 and 2 on the extension board: the same rings, flow marks,
// command bytes and break handling as the built-in port, with the board's
// own ports, a rate port in place of the timer, an interrupt-enable
// register in place of the 8255, and an interrupt line chosen by a switch
// that may sit on the slave 8259A.

#include "serial/extension_board.h"

#include "serial/builtin_port.h"
#include "serial/port_state.h"

ExtBoardState ext_board;

namespace {
constexpr uint8_t status_transmit_ready = 0x01; // 8251A status bit 0: TxRDY
constexpr uint8_t status_receive_ready = 0x02;  // bit 1: RxRDY
constexpr uint8_t status_break_detect = 0x40;   // bit 6: SYNDET/BRKDET

// Interrupt-enable register values; it is always written whole.
constexpr uint8_t enables_off = 0x00;
constexpr uint8_t enable_receive = 0x01;
constexpr uint8_t enable_receive_and_transmit = 0x05;

constexpr uint8_t board_setup = 0xF2; // the control port's value at open
constexpr uint8_t end_of_interrupt = 0x20;
constexpr uint8_t read_in_service = 0x0B; // OCW3: the next read gives the in-service register
constexpr uint8_t cascade_mask_bit = 0x80; // master IR7, where the slave's requests come in
constexpr uint8_t first_slave_vector = 0x10;
constexpr uint8_t first_master_vector = 0x08;
constexpr uint16_t break_passes = 45000;

ExtChannelState& state(uint16_t index) { return ext_board.channel[index & 1]; }

// A channel's port: the recorded board byte is the high byte.
uint16_t board_port(uint16_t index, uint8_t low_byte) { return static_cast<uint16_t>((state(index).board_byte << 8) + low_byte); }
uint16_t interrupt_enable_port(uint16_t index) { return board_port(index, 0xB0 + 2 * index); }
uint16_t data_port(uint16_t index) { return board_port(index, 0xB1 + 8 * index); }
uint16_t command_port(uint16_t index) { return board_port(index, 0xB3 + 8 * index); }
uint16_t rate_port(uint16_t index) { return board_port(index, 0xD1 + 4 * index); }
uint16_t control_port(uint16_t index) { return board_port(index, 0xD3 + 4 * index); }

void wait(uint8_t value) { port_out(port_state.wait_port, value); }

// The board's USART needs a few instruction times between writes; the
// host needs none, and a pause is no port access.
void pause() {}

uint8_t rate_value(int16_t speed_index) { return static_cast<uint8_t>(11 - speed_index); }

uint8_t with_flow_lines(const ExtChannelState& channel, uint8_t command)
{
    return channel.flow_off == 1 ? command ^ channel.flow_lines : command;
}

// The vector the channel's switch port selects now, under switch_mask.
int16_t vector_from_switch_port(uint16_t index)
{
    return ext_vector_for_switch(index, port_in(interrupt_enable_port(index)) & ext_board.switch_mask);
}

// The reset sequence of the built-in port, with pauses for waits.
void reset_usart(uint16_t index)
{
    uint16_t command = command_port(index);
    port_out(command, UsartCommand::none);
    pause();
    port_out(command, UsartCommand::none);
    pause();
    port_out(command, UsartCommand::none);
    pause();
    port_out(command, UsartCommand::internal_reset);
    pause();
}

void write_mode_and_command(uint16_t index, uint8_t mode_byte)
{
    uint16_t command = command_port(index);
    port_out(command, (mode_byte & 0xFC) | 0x02); // 16 clocks per bit
    pause();
    port_out(command, UsartCommand::normal);
    pause();
}

void channel_1_isr() { ext_isr(0); }
void channel_2_isr() { ext_isr(1); }
} // namespace

uint8_t switch_mask_for(uint8_t irq_select) { return irq_select == 1 ? 3 : 7; }

int16_t ext_vector_for_switch(uint16_t index, uint8_t setting)
{
    static constexpr uint8_t channel_2_position[8] = {0, 4, 5, 6, 1, 2, 3, 7};
    static constexpr int16_t vector_of_position[8] = {0x0B, 0x0D, 0x0E, 0x11, -1, 0x14, 0x15, -1};
    setting &= 7;
    if ((index & 1) == 1)
        setting = channel_2_position[setting];
    return vector_of_position[setting];
}

InterruptHandler ext_handler(uint16_t index) { return (index & 1) == 0 ? channel_1_isr : channel_2_isr; }

int16_t ext_open(uint16_t index, const LinkConfig& config, uint8_t flow_lines)
{
    ExtChannelState& channel = state(index);
    uint8_t mask = switch_mask_for(config.irq_select);
    uint8_t rate = rate_value(static_cast<int16_t>(config.speed_index));

    interrupts_on();
    sio_wait_port();
    channel.board_byte = config.board_byte;
    port_out(control_port(index), board_setup);

    port_out(interrupt_enable_port(index), enables_off);
    uint8_t setting = port_in(interrupt_enable_port(index)) & mask;
    ext_board.switch_mask = mask;
    int16_t vector = ext_vector_for_switch(index, setting);
    if (vector < 0) {
        interrupts_on();
        return -1;
    }

    channel.saved_vector = get_vector(static_cast<uint8_t>(vector));
    set_vector(static_cast<uint8_t>(vector), ext_handler(index));

    reset_usart(index);
    port_out(rate_port(index), rate);

    ring_init(channel.tx_ring, config.tx_buffer, config.tx_size);
    ring_init(channel.rx_ring, config.rx_buffer, config.rx_size);
    channel.flow_off = 0;
    channel.transmitting = 0;
    channel.flow_lines = flow_lines;

    write_mode_and_command(index, config.mode_byte);
    port_out(interrupt_enable_port(index), enable_receive);
    pause();

    interrupts_off();
    if (vector < first_slave_vector) {
        channel.on_slave = 0;
        uint8_t line_bit = 1u << (vector - first_master_vector);
        port_out(Pc98Port::master_pic_mask, port_in(Pc98Port::master_pic_mask) & ~line_bit);
    } else {
        channel.on_slave = 1;
        uint8_t line_bit = 1u << (vector - first_slave_vector);
        port_out(Pc98Port::master_pic_mask, port_in(Pc98Port::master_pic_mask) & ~cascade_mask_bit);
        pause();
        port_out(Pc98Port::slave_pic_mask, port_in(Pc98Port::slave_pic_mask) & ~line_bit);
    }
    interrupts_on();
    return 0;
}

int16_t ext_set_format(uint16_t index, int16_t speed_index, uint8_t mode_byte)
{
    reset_usart(index);
    write_mode_and_command(index, mode_byte);
    port_out(rate_port(index), rate_value(speed_index));
    return 0;
}

int16_t ext_close(uint16_t index)
{
    ExtChannelState& channel = state(index);
    port_out(interrupt_enable_port(index), enables_off);
    int16_t vector = vector_from_switch_port(index);
    if (vector < 0)
        return -1;

    set_vector(static_cast<uint8_t>(vector), channel.saved_vector);

    interrupts_off();
    if (vector < first_slave_vector) {
        uint8_t mask = port_in(Pc98Port::master_pic_mask) | (1u << (vector - first_master_vector));
        wait(mask);
        port_out(Pc98Port::master_pic_mask, mask);
    } else {
        // The master's IR7 stays open: the other channel may still use the slave.
        uint8_t mask = port_in(Pc98Port::slave_pic_mask) | (1u << (vector - first_slave_vector));
        wait(mask);
        port_out(Pc98Port::slave_pic_mask, mask);
    }
    interrupts_on();
    return 0;
}

// One byte each way at most, receiving first; the enables are off while it
// runs and written back whole at the end.
void ext_isr(uint16_t index)
{
    ExtChannelState& channel = state(index);
    uint16_t enables = interrupt_enable_port(index);
    uint16_t command = command_port(index);
    port_out(enables, enables_off);

    if (port_in(command) & status_receive_ready) {
        ByteRing& rx = channel.rx_ring;
        rx.ring_base[rx.write_pos] = port_in(data_port(index));
        if (port_in(command) & status_break_detect)
            channel.break_flag = 1;
        uint16_t next = ring_advance(rx, rx.write_pos);
        if (next != rx.read_pos)
            rx.write_pos = next; // else the ring is full and the byte is dropped
        if (ring_count(rx) > ring_high_mark(rx)) {
            port_out(command, UsartCommand::normal ^ channel.flow_lines);
            channel.flow_off = 1;
        }
    }

    uint8_t enable_value = enable_receive;
    if (channel.transmitting == 1) {
        if (port_in(command) & status_transmit_ready) {
            ByteRing& tx = channel.tx_ring;
            port_out(data_port(index), tx.ring_base[tx.read_pos]);
            tx.read_pos = ring_advance(tx, tx.read_pos);
            if (tx.read_pos == tx.write_pos)
                channel.transmitting = 0;
            else
                enable_value = enable_receive_and_transmit;
        } else {
            enable_value = enable_receive_and_transmit;
        }
    }
    port_out(enables, enable_value);

    if (channel.on_slave == 0) {
        port_out(Pc98Port::master_pic_command, end_of_interrupt);
        return;
    }
    // The master's IR7 ends only when no other slave line is in service.
    port_out(Pc98Port::slave_pic_command, end_of_interrupt);
    port_out(Pc98Port::slave_pic_command, read_in_service);
    if (port_in(Pc98Port::slave_pic_command) == 0)
        port_out(Pc98Port::master_pic_command, end_of_interrupt);
}

int16_t ext_getc(uint16_t index)
{
    ExtChannelState& channel = state(index);
    int16_t result = ring_take(channel.rx_ring);
    if (channel.flow_off == 1 && ring_count(channel.rx_ring) <= ring_low_mark(channel.rx_ring)) {
        channel.flow_off = 0;
        port_out(command_port(index), UsartCommand::normal);
    }
    return result;
}

int16_t ext_putc(uint16_t index, uint8_t byte)
{
    ExtChannelState& channel = state(index);
    // The new write_pos is stored before transmitting is tested, as on channel 0.
    if (!ring_put(channel.tx_ring, byte))
        return -1;
    if (channel.transmitting == 0) {
        channel.transmitting = 1;
        port_out(interrupt_enable_port(index), enable_receive_and_transmit);
    }
    return 0;
}

uint16_t ext_rx_count(uint16_t index) { return ring_count(state(index).rx_ring); }

uint16_t ext_tx_count(uint16_t index) { return ring_count(state(index).tx_ring); }

uint16_t ext_status(uint16_t index)
{
    uint8_t status = port_in(command_port(index));
    wait(status);
    uint8_t signals = port_in(interrupt_enable_port(index));
    return static_cast<uint16_t>(status << 8 | signals);
}

void ext_send_break(uint16_t index)
{
    uint8_t command = with_flow_lines(state(index), UsartCommand::normal | UsartCommand::send_break);
    port_out(command_port(index), command);
    for (uint16_t pass = 0; pass < break_passes; ++pass) {
        wait(command);
        wait(command);
        wait(command);
        wait(command);
    }
    port_out(command_port(index), command & ~UsartCommand::send_break);
}

void ext_reset_error(uint16_t index)
{
    ExtChannelState& channel = state(index);
    port_out(command_port(index), with_flow_lines(channel, UsartCommand::normal | UsartCommand::error_reset));
    channel.break_flag = 0;
}

int16_t ext_break_seen(uint16_t index) { return state(index).break_flag; }

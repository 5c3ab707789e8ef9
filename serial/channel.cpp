// Channel dispatch: each operation finds the channel's state and ports and
// hands them to the channel core.

#include "serial/channel.h"

#include "platform/pc98/port_access.h"
#include "serial/builtin_port.h"
#include "serial/extension_board.h"
#include "serial/port_state.h"

// Channel 0's state, shared with sio_isr. Its wait_port also serves the extension channels, since
// channel_status writes to it between its two reads.
PortState port_state;

namespace {
constexpr uint16_t max_speed_index = 10;

// Channels 1 and 2 become 0 and 1. Channel 0 would wrap to 65535, so it is branched off before
// this is called.
uint16_t extension_index(int16_t channel) { return static_cast<uint16_t>(channel - 1); }

ChannelState& state_of(int16_t channel)
{
    if (channel == 0)
        return port_state;
    return ext_channel_state(extension_index(channel));
}

ChannelPorts ports_of(int16_t channel)
{
    if (channel == 0)
        return builtin_channel_ports;
    return ext_channel_ports(extension_index(channel));
}

bool is_channel(int16_t channel) { return channel >= 0 && channel <= 2; }
} // namespace

// Both lines are on in the normal command, so channel_flow_off's XOR with these bits turns them
// off. Any value but 2 or 3 selects RTS alone.
uint8_t flow_lines_for(uint8_t flow_byte)
{
    switch (flow_byte) {
    case 2:
        return Usart8251Registers::command_dtr;
    case 3:
        return Usart8251Registers::command_rts | Usart8251Registers::command_dtr;
    default:
        return Usart8251Registers::command_rts;
    }
}

void sio_flow_off() { channel_flow_off(port_state, builtin_channel_ports); }

void sio_flow_on() { channel_flow_on(port_state, builtin_channel_ports); }

int16_t sio_open(int16_t channel, const LinkConfig& config)
{
    uint8_t flow_lines = flow_lines_for(config.flow_byte);
    if (channel == 0)
        return sio_port_init(config, flow_lines);
    // Channel 0 skips this test because sio_divisor has its own limit, 10 or 9 depending on the
    // timer's clock.
    if (config.speed_index > max_speed_index)
        return -1;
    return ext_open(extension_index(channel), config, flow_lines);
}

int16_t sio_close(int16_t channel)
{
    if (channel == 0)
        return sio_port_close();
    return ext_close(extension_index(channel));
}

// An empty ring and a bad channel both give -1. Taking a byte can also raise dropped flow lines,
// once the ring is down to its low mark.
int16_t sio_getc(int16_t channel)
{
    if (!is_channel(channel))
        return -1;
    return channel_getc(state_of(channel), ports_of(channel));
}

// Never waits: a full transmit ring gives -1 and the byte is not queued.
int16_t sio_putc(int16_t channel, uint8_t byte)
{
    if (!is_channel(channel))
        return -1;
    return channel_putc(state_of(channel), ports_of(channel), byte);
}

uint16_t sio_rx_count(int16_t channel) { return ring_count(state_of(channel).rx_ring); }

uint16_t sio_tx_count(int16_t channel) { return ring_count(state_of(channel).tx_ring); }

void sio_expect(int16_t channel, uint16_t count)
{
    if (!is_channel(channel))
        return;
    uint16_t in_ring = ring_count(state_of(channel).rx_ring);
    // With 10 wanted and 4 in the ring, 6 are announced. The test keeps the unsigned difference
    // from wrapping.
    if (count > in_ring)
        expect_received(ports_of(channel).data, static_cast<uint16_t>(count - in_ring));
}

int16_t sio_set_format(int16_t channel, int16_t speed_index, uint8_t mode_byte)
{
    if (channel == 0)
        return sio_port_reprogram(speed_index, mode_byte);
    // The comparison is signed, so a negative index passes on to ext_set_format.
    if (speed_index > static_cast<int16_t>(max_speed_index))
        return -1;
    return ext_set_format(extension_index(channel), speed_index, mode_byte);
}

uint16_t sio_status(int16_t channel) { return channel_status(ports_of(channel)); }

// Returns only after the whole break has been timed by wait-port writes.
void sio_send_break(int16_t channel) { channel_send_break(state_of(channel), ports_of(channel)); }

void sio_reset_error(int16_t channel) { channel_reset_error(state_of(channel), ports_of(channel)); }

// Reading leaves the flag set; sio_reset_error clears it.
int16_t sio_break_seen(int16_t channel) { return state_of(channel).break_flag; }

int16_t sio_client_end(int16_t channel)
{
    // The status register alone on channel 0: this is asked on every pass of
    // a wait. An extension channel reads its whole status, signal lines too.
    uint8_t status = channel == 0 ? port_in(builtin_channel_ports.command)
                                  : static_cast<uint8_t>(channel_status(ports_of(channel)) >> 8);
    // DSR off without a framing error still counts as client_end_none.
    if (!(status & Usart8251Registers::status_framing_error))
        return client_end_none;
    return (status & Usart8251Registers::status_dsr) ? client_end_closed : client_end_gone;
}

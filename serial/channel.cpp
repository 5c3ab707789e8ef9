// Channel dispatch: channel 0 goes to the channel core with the built-in
// port's ports, 1 and 2 to the extension board.

#include "serial/channel.h"

#include "platform/pc98/port_access.h"
#include "serial/builtin_port.h"
#include "serial/extension_board.h"
#include "serial/port_state.h"

PortState port_state;

namespace {
constexpr uint16_t max_speed_index = 10;

uint16_t extension_index(int16_t channel) { return static_cast<uint16_t>(channel - 1); }
} // namespace

uint8_t flow_lines_for(uint8_t flow_byte)
{
    switch (flow_byte) {
    case 2:
        return Usart8251::command_dtr;
    case 3:
        return Usart8251::command_rts | Usart8251::command_dtr;
    default:
        return Usart8251::command_rts;
    }
}

void sio_flow_off() { channel_flow_off(port_state, builtin_channel_ports); }

void sio_flow_on() { channel_flow_on(port_state, builtin_channel_ports); }

int16_t sio_open(int16_t channel, const LinkConfig& config)
{
    uint8_t flow_lines = flow_lines_for(config.flow_byte);
    if (channel == 0)
        return sio_port_init(config, flow_lines);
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

int16_t sio_getc(int16_t channel)
{
    if (channel == 1 || channel == 2)
        return ext_getc(extension_index(channel));
    if (channel != 0)
        return -1;
    return channel_getc(port_state, builtin_channel_ports);
}

int16_t sio_putc(int16_t channel, uint8_t byte)
{
    if (channel == 1 || channel == 2)
        return ext_putc(extension_index(channel), byte);
    if (channel != 0)
        return -1;
    return channel_putc(port_state, builtin_channel_ports, byte);
}

uint16_t sio_rx_count(int16_t channel)
{
    if (channel == 0)
        return ring_count(port_state.rx_ring);
    return ext_rx_count(extension_index(channel));
}

uint16_t sio_tx_count(int16_t channel)
{
    if (channel == 0)
        return ring_count(port_state.tx_ring);
    return ext_tx_count(extension_index(channel));
}

int16_t sio_set_format(int16_t channel, int16_t speed_index, uint8_t mode_byte)
{
    if (channel == 0)
        return sio_port_reprogram(speed_index, mode_byte);
    if (speed_index > static_cast<int16_t>(max_speed_index))
        return -1;
    ext_set_format(extension_index(channel), speed_index, mode_byte);
    return 0;
}

uint16_t sio_status(int16_t channel)
{
    if (channel == 0)
        return channel_status(builtin_channel_ports);
    return ext_status(extension_index(channel));
}

void sio_send_break(int16_t channel)
{
    if (channel == 0)
        channel_send_break(port_state, builtin_channel_ports);
    else
        ext_send_break(extension_index(channel));
}

void sio_reset_error(int16_t channel)
{
    if (channel == 0)
        channel_reset_error(port_state, builtin_channel_ports);
    else
        ext_reset_error(extension_index(channel));
}

int16_t sio_break_seen(int16_t channel)
{
    if (channel == 0)
        return port_state.break_flag;
    return ext_break_seen(extension_index(channel));
}

int16_t sio_client_end(int16_t channel)
{
    // The status register alone: this is asked on every pass of a wait.
    uint8_t status = channel == 0 ? port_in(Pc98Port::usart_command)
                                  : static_cast<uint8_t>(ext_status(extension_index(channel)) >> 8);
    if (!(status & Usart8251::status_framing_error))
        return client_end_none;
    return (status & Usart8251::status_dsr) ? client_end_closed : client_end_gone;
}

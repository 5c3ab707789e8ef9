#pragma once
// Channels 1 and 2: the two serial channels of an RS-232C extension board,
// addressed here by extension channel index i = channel - 1.

#include "platform/pc98/port_access.h"
#include "serial/channel_core.h"
#include "serial/link_config.h"

#include <cstdint>

// One channel's state, kept with the driver like the built-in port's
// PortState, so that the channel's handler reaches it without setup.
struct ExtChannelState : ChannelState {
    uint8_t board_byte = 0; // high byte of the channel's ports, recorded at open
    uint8_t on_slave = 0;   // 1 when the interrupt line is on the slave 8259A
};

// The board: the two channels, and the mask on the switch setting that the
// last extension open chose (both channels' closes use it).
struct ExtBoardState {
    uint8_t switch_mask = 7;
    ExtChannelState channel[2];
};

extern ExtBoardState ext_board;

// The mask on the switch setting: 3 for irq_select 1 (two switch bits
// count), else 7.
uint8_t switch_mask_for(uint8_t irq_select);
// The interrupt vector that a (masked) switch setting selects for the
// channel, or -1 for none. Channel 2's switch positions 1 and 4, 2 and 5,
// 3 and 6 are exchanged before the lookup.
int16_t ext_vector_for_switch(uint16_t index, uint8_t setting);
// The channel's interrupt handler's work; ext_handler is the routine
// installed at the channel's vector.
void ext_isr(uint16_t index);
InterruptHandler ext_handler(uint16_t index);

// The channel's state and its ports (at the board byte recorded at open),
// for the channel core.
ExtChannelState& ext_channel_state(uint16_t index);
ChannelPorts ext_channel_ports(uint16_t index);

int16_t ext_open(uint16_t index, const LinkConfig& config, uint8_t flow_lines);
int16_t ext_set_format(uint16_t index, int16_t speed_index, uint8_t mode_byte);
int16_t ext_close(uint16_t index);

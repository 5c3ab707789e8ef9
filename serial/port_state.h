#pragma once
// The state block of the built-in RS-232C port (channel 0).

#include "serial/channel_core.h"

#include <cstdint>

struct PortState : ChannelState {
    uint16_t wait_port = 0; // I/O wait port, 5Fh or BFDBh, for every channel
};

extern PortState port_state;

// Maps a LinkConfig's flow_byte to the command bits that flow control drops.
uint8_t flow_lines_for(uint8_t flow_byte);

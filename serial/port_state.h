#pragma once
// The state block of the built-in RS-232C port (channel 0).

#include "platform/pc98/port_access.h"
#include "serial/byte_ring.h"

#include <cstdint>

struct PortState {
    uint16_t wait_port = 0;                // I/O wait port, 5Fh or BFDBh
    InterruptHandler saved_vector = nullptr; // vector 0Ch before the open
    ByteRing tx_ring;
    ByteRing rx_ring;
    uint8_t flow_off = 0;     // 1 while the flow lines are dropped
    uint8_t flow_lines = 0;   // 8251A command bits dropped for flow control
    uint8_t transmitting = 0; // 1 while the transmit-ready interrupt is in use
    uint8_t break_flag = 0;   // a byte arrived with break detect
};

extern PortState port_state;

// 8251A command bytes of the driver.
namespace UsartCommand {
constexpr uint8_t none = 0x00;
constexpr uint8_t internal_reset = 0x40;
constexpr uint8_t normal = 0x27;      // RTS, receive enable, DTR, transmit enable
constexpr uint8_t send_break = 0x08;  // added to normal: 2Fh
constexpr uint8_t error_reset = 0x10; // added to normal: 37h
} // namespace UsartCommand

// Maps a LinkConfig's flow_byte to the command bits that flow control drops.
uint8_t flow_lines_for(uint8_t flow_byte);

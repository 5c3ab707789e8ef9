#pragma once
// The record with which a serial channel is opened, and the server's default
// one with its two static 256-byte ring storage areas.

#include <cstdint>

struct LinkConfig {
    uint16_t speed_index; // 75 x 2^k bit/s, 0 (75) to 10 (76,800)
    uint8_t* tx_buffer;   // storage of the transmit ring
    uint8_t* rx_buffer;   // storage of the receive ring
    uint16_t tx_size;
    uint16_t rx_size;
    uint8_t mode_byte;  // 8251A asynchronous mode instruction
    uint8_t board_byte; // extension board only: high byte of its port addresses
    uint8_t flow_byte;  // 2 DTR only, 3 RTS and DTR, anything else RTS only
    uint8_t irq_select; // extension board only: 1 when two switch bits count
};

constexpr uint16_t default_speed_index = 8; // 19,200 bit/s
constexpr uint8_t default_mode_byte = 0x4E; // 8 data bits, no parity, 1 stop bit
constexpr uint16_t default_ring_size = 256;

// Opened on channel 0 at start; -B and -P update its speed and mode.
extern LinkConfig default_link_config;

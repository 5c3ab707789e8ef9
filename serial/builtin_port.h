#pragma once
// Register-level driver of the PC-9801's built-in RS-232C port: an 8251A
// USART clocked by counter 2 of the 8253, its interrupt enables and signal
// lines on the 8255, its interrupt on IR4 of the master 8259A (vector 0Ch).

#include "serial/channel_core.h"
#include "serial/link_config.h"

#include <cstdint>

constexpr uint8_t builtin_port_vector = 0x0C;

// How a speed index is compared with the highest one the clock can make.
enum class IndexComparison { as_unsigned, as_signed };

// The 8253 divisor for a speed index, or -1 when the timer's clock cannot make it.
int32_t sio_divisor(int16_t speed_index, IndexComparison comparison);

// Channel 0's ports and interrupt enables, for the channel core.
extern const ChannelPorts builtin_channel_ports;

int16_t sio_port_init(const LinkConfig& config, uint8_t flow_lines);
int16_t sio_port_reprogram(int16_t speed_index, uint8_t mode_byte);
int16_t sio_port_close();
void sio_isr();

#pragma once
// Register-level driver of the PC-9801's built-in RS-232C port: an 8251A
// USART clocked by counter 2 of the 8253, its interrupt enables and signal
// lines on the 8255, its interrupt on IR4 of the master 8259A (vector 0Ch).

#include "serial/channel_core.h"
#include "serial/link_config.h"

#include <cstdint>

namespace Pc98Port {
constexpr uint16_t usart_data = 0x30;
constexpr uint16_t usart_command = 0x32; // write: mode, then commands; read: status
constexpr uint16_t signal_lines = 0x33;  // 8255 port B
constexpr uint16_t interrupt_enables = 0x35; // 8255 port C, bits 0-2
constexpr uint16_t ppi_control = 0x37;   // 8255 bit set/reset
constexpr uint16_t timer_counter2 = 0x75;
constexpr uint16_t timer_control = 0x77;
constexpr uint16_t master_pic_command = 0x00;
constexpr uint16_t master_pic_mask = 0x02;
constexpr uint16_t slave_pic_command = 0x08;
constexpr uint16_t slave_pic_mask = 0x0A;
constexpr uint16_t system_port = 0x42;   // bit 5: timer clock
constexpr uint16_t wait_port_fast = 0x5F;
constexpr uint16_t wait_port_slow = 0xBFDB;
} // namespace Pc98Port

constexpr uint8_t builtin_port_vector = 0x0C;

// How a speed index is compared with the highest one the clock can make.
enum class IndexComparison { as_unsigned, as_signed };

// Chooses the I/O wait port from the BIOS word at 0000:0500 and stores it.
void sio_wait_port();
// The 8253 divisor for a speed index, or -1 when the timer's clock cannot make it.
int32_t sio_divisor(int16_t speed_index, IndexComparison comparison);

// Channel 0's ports and interrupt enables, for the channel core.
extern const ChannelPorts builtin_channel_ports;

int16_t sio_port_init(const LinkConfig& config, uint8_t flow_lines);
int16_t sio_port_reprogram(int16_t speed_index, uint8_t mode_byte);
int16_t sio_port_close();
void sio_isr();

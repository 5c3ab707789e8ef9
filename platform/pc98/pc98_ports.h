#pragma once
// The PC-9801's I/O ports that the serial drivers program: the built-in
// port's 8251A, 8255 and 8253, the two 8259As, the system port and the wait
// ports; and the extension board's ports, whose high byte is its board
// byte (a setting of the board) and whose low bytes are fixed per channel.

#include <cstdint>

namespace Pc98Port {
constexpr uint16_t usart_data = 0x30;
constexpr uint16_t usart_command = 0x32; // write: mode, then commands; read: status
constexpr uint16_t system_switches = 0x31; // 8255 port A (the DIP switches)
constexpr uint16_t signal_lines = 0x33;  // 8255 port B
constexpr uint16_t interrupt_enables = 0x35; // 8255 port C, bits 0-2
constexpr uint16_t ppi_control = 0x37;   // 8255 bit set/reset
constexpr uint16_t timer_counter0 = 0x71;
constexpr uint16_t timer_counter1 = 0x73;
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

// The low bytes of the extension board's ports, per channel (0 and 1, the
// system's channels 1 and 2).
namespace Pc98BoardPort {
constexpr uint8_t interrupt_enables[2] = {0xB0, 0xB2}; // read: the switch and the signal lines
constexpr uint8_t usart_data[2] = {0xB1, 0xB9};
constexpr uint8_t usart_command[2] = {0xB3, 0xBB};
constexpr uint8_t rate[2] = {0xD1, 0xD5};
constexpr uint8_t control[2] = {0xD3, 0xD7};

constexpr uint16_t port(uint8_t board_byte, uint8_t low_byte) { return static_cast<uint16_t>(board_byte << 8 | low_byte); }
} // namespace Pc98BoardPort

#pragma once
// The PC-9801's I/O ports that the serial drivers program: the built-in
// port's 8251A, 8255 and 8253, the two 8259As, the system port and the wait
// ports. The extension board's ports depend on its board byte and are the
// board driver's (serial/extension_board.cpp).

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

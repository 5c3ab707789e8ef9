#pragma once
// The work every serial channel does the same way, whichever board it sits
// on: the 8251A's reset and mode, the interrupt handler's one byte each way,
// taking and queuing bytes with flow control, status, send break and error
// reset. What tells the built-in port from an extension board channel (its
// ports, how its interrupt enables are written, its 8259A line) comes in a
// ChannelPorts record.

#include "platform/pc98/port_access.h"
#include "platform/pc98/pc98_registers.h"
#include "serial/byte_ring.h"
#include "serial/link_config.h"

#include <cstdint>

// A channel's state, as its interrupt handler and the main line share it.
struct ChannelState {
    InterruptHandler saved_vector = nullptr; // the vector's handler before the open
    ByteRing tx_ring;
    ByteRing rx_ring;
    uint8_t flow_off = 0;     // 1 while the flow lines are dropped
    uint8_t flow_lines = 0;   // 8251A command bits dropped for flow control
    uint8_t transmitting = 0; // 1 while the transmit-ready interrupt is in use
    uint8_t break_flag = 0;   // a byte arrived with break detect
};

// An 8259A line: the mask register it is on and its bit there.
struct InterruptLine {
    bool on_slave;
    uint16_t mask_port;
    uint8_t bit;
};

// The line a vector of the PC-9801's 8259A pair comes in on: 08h-0Fh the
// master's IR0-IR7, 10h-17h the slave's.
InterruptLine interrupt_line(uint8_t vector);

struct ChannelPorts;
using InterruptEnableWrite = void (*)(const ChannelPorts& ports);

// One channel's ports and the ways it differs.
struct ChannelPorts {
    uint16_t data;
    uint16_t command;      // write: mode, then commands; read: status
    uint16_t signal_lines; // read beside the status
    uint16_t interrupt_enables;
    // Between two writes the USART needs time: the built-in port writes the
    // I/O wait port, the extension board pauses.
    void (*settle)(uint8_t value);
    // The handler's first step: the channel's interrupts held off.
    InterruptEnableWrite hold_interrupts;
    // Receiving on again, with transmit-ready too when there is more to send.
    void (*release_interrupts)(const ChannelPorts& ports, bool transmit);
    // A queued byte turns the transmit-ready interrupt on.
    InterruptEnableWrite start_transmit;
};

// 8251A command bytes of the driver.
namespace UsartCommand {
using Bits = Usart8251Registers;
constexpr uint8_t none = 0x00;
constexpr uint8_t internal_reset = Bits::command_internal_reset;
constexpr uint8_t normal = Bits::command_rts | Bits::command_rxe | Bits::command_dtr | Bits::command_txen; // 27h
constexpr uint8_t send_break = Bits::command_send_break;   // added to normal: 2Fh
constexpr uint8_t error_reset = Bits::command_error_reset; // added to normal: 37h
} // namespace UsartCommand

// Chooses the I/O wait port from the BIOS word at 0000:0500 and stores it.
void sio_wait_port();
// A write of the I/O wait port chosen at open.
void wait_port_write(uint8_t value);

// Three writes of 00h bring the 8251A from any state to taking commands;
// 40h then resets it to expect a mode.
void usart_reset(const ChannelPorts& ports);
// The mode instruction at 16 clocks per bit, then the normal command.
void usart_write_mode(const ChannelPorts& ports, uint8_t mode_byte);

// Empty rings in the config's storage, flow lines up, nothing to send.
void channel_start(ChannelState& channel, const LinkConfig& config, uint8_t flow_lines);

void channel_flow_off(ChannelState& channel, const ChannelPorts& ports);
void channel_flow_on(ChannelState& channel, const ChannelPorts& ports);

// One byte each way at most, receiving first; no loop, no error bits; then
// the end of interrupt for a line on the master or the slave 8259A.
void channel_interrupt(ChannelState& channel, const ChannelPorts& ports, bool line_on_slave);

[[nodiscard]] int16_t channel_getc(ChannelState& channel, const ChannelPorts& ports);
[[nodiscard]] int16_t channel_putc(ChannelState& channel, const ChannelPorts& ports, uint8_t byte);
// The status register in the high byte, the signal lines in the low.
[[nodiscard]] uint16_t channel_status(const ChannelPorts& ports);
void channel_send_break(const ChannelState& channel, const ChannelPorts& ports);
void channel_reset_error(ChannelState& channel, const ChannelPorts& ports);

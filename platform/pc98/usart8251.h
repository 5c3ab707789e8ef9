#pragma once
// Intel 8251A USART, asynchronous use.
//
// Two address lines' worth of registers: offset 0 (C/D low) is the data
// register, offset 1 (C/D high) takes the mode instruction, sync
// characters and commands on write and gives the status on read. After a
// reset the chip expects a mode instruction; a synchronous mode is followed
// by one or two sync characters; then every write is a command, until a
// command with internal reset makes it expect a mode again. That is why
// three writes of 00h and then 40h reset it from any state.
//
// The far side of the chip (TxD, RxD and the modem pins) is the board's:
// a transmitted byte leaves through the `transmit` line, which may refuse
// it for now (the byte then stays in the buffer and TxRDY stays low until
// retry_transmit() finds the far side ready); received bytes come in
// through receive(). The chip knows nothing of what is on the far side.

#include "platform/pc98/pc98_registers.h"

#include <cstdint>
#include <functional>

class Usart8251 : public Usart8251Registers {
public:
    // What the next write to offset 1 is taken as.
    enum class Expecting : uint8_t { mode, first_sync_character, second_sync_character, command };

    struct Lines {
        // TxD: a byte for the far side; false while the far side cannot take it yet.
        std::function<bool(uint8_t)> transmit;
        // The RxRDY, TxRDY or TxEMPTY pin changed.
        std::function<void()> outputs_changed;
        // RTS, DTR or the break (command bits 5, 1, 3) changed.
        std::function<void()> controls_changed;
        // A mode instruction was written.
        std::function<void(uint8_t)> mode_written;
        // The error flags were cleared (error reset or internal reset).
        std::function<void()> errors_reset;
    };

    explicit Usart8251(Lines lines = {});

    // The state after the RESET pin: expecting a mode, all command bits
    // clear, no byte in either direction, no errors.
    void reset();

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // RxD: a byte from the far side lands in the receive buffer. A byte
    // that finds the previous one unread overwrites it (overrun). Answers
    // false when the receiver is disabled and the byte is lost.
    bool receive(uint8_t byte);
    // A break on RxD: a 00h character with a framing error and break
    // detect. Break detect holds until a byte arrives or the chip is reset.
    void receive_break();
    // A framing error with no character: the flag alone, held until an
    // error reset, as a line cut in the middle of a character leaves it.
    void receive_framing_error();
    // Offers a byte held in the transmit buffer to the far side again.
    void retry_transmit();
    // The DSR input (true: the far side is ready).
    void set_dsr(bool on);

    // Pins and registers, read without changing anything.
    uint8_t status() const;
    bool rxrdy() const { return receiver_full_; }
    // The TxRDY pin: buffer empty and transmitter enabled.
    bool txrdy() const { return !transmit_held_ && (command_register_ & command_txen); }
    bool txempty() const { return !transmit_held_; }
    bool rts() const { return command_register_ & command_rts; }
    bool dtr() const { return command_register_ & command_dtr; }
    bool sending_break() const { return command_register_ & command_send_break; }
    bool receiver_enabled() const { return command_register_ & command_rxe; }
    bool transmit_pending() const { return transmit_held_; }
    uint8_t mode() const { return mode_register_; }
    uint8_t command() const { return command_register_; }
    Expecting expecting() const { return next_control_; }

private:
    void write_control(uint8_t value);
    void write_command(uint8_t value);
    void try_transmit();

    Lines lines_;
    Expecting next_control_ = Expecting::mode;
    uint8_t mode_register_ = 0;
    uint8_t command_register_ = 0;
    uint8_t error_bits_ = 0;
    uint8_t receive_buffer_ = 0;
    uint8_t transmit_buffer_ = 0;
    bool receiver_full_ = false;
    bool transmit_held_ = false;
    bool break_detected_ = false;
    bool dsr_input_ = true;
};

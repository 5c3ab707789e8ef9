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

#include <cstdint>
#include <functional>

class Usart8251 {
public:
    // Status register.
    static constexpr uint8_t status_txrdy = 0x01;         // bit 0: TxRDY, transmit buffer empty
    static constexpr uint8_t status_rxrdy = 0x02;         // bit 1: RxRDY
    static constexpr uint8_t status_txempty = 0x04;       // bit 2: TxEMPTY
    static constexpr uint8_t status_parity_error = 0x08;  // bit 3: PE
    static constexpr uint8_t status_overrun_error = 0x10; // bit 4: OE
    static constexpr uint8_t status_framing_error = 0x20; // bit 5: FE
    static constexpr uint8_t status_break_detect = 0x40;  // bit 6: SYNDET/BRKDET
    static constexpr uint8_t status_dsr = 0x80;           // bit 7: DSR

    // Command instruction.
    static constexpr uint8_t command_txen = 0x01;           // bit 0: transmit enable
    static constexpr uint8_t command_dtr = 0x02;            // bit 1: DTR
    static constexpr uint8_t command_rxe = 0x04;            // bit 2: receive enable
    static constexpr uint8_t command_send_break = 0x08;     // bit 3: SBRK
    static constexpr uint8_t command_error_reset = 0x10;    // bit 4: ER
    static constexpr uint8_t command_rts = 0x20;            // bit 5: RTS
    static constexpr uint8_t command_internal_reset = 0x40; // bit 6: IR
    static constexpr uint8_t command_enter_hunt = 0x80;     // bit 7: EH (synchronous only)

    // Mode instruction.
    static constexpr uint8_t mode_baud_factor = 0x03;      // bits 1-0: 00 sync, 01 x1, 10 x16, 11 x64
    static constexpr uint8_t mode_character_length = 0x0C; // bits 3-2: 5 to 8 bits
    static constexpr uint8_t mode_parity_enable = 0x10;    // bit 4: PEN
    static constexpr uint8_t mode_even_parity = 0x20;      // bit 5: EP
    static constexpr uint8_t mode_stop_bits = 0xC0;        // bits 7-6 (async): 01 one, 10 one and a half, 11 two
    static constexpr uint8_t mode_single_sync = 0x80;      // bit 7 (sync): SCS, one sync character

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

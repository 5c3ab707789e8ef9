/*
 * Models an 8251A as a small state machine plus one-byte buffers for each direction. Control
 * writes pass through write_control, where next_control_ decides whether a byte is a mode, a sync
 * character or a command. A data write fills the transmit buffer, and the byte leaves through
 * try_transmit once the transmitter is enabled and the far side accepts it; otherwise
 * retry_transmit or a later command tries again. Received bytes wait in the receive buffer until
 * read. Pin changes are reported through the optional callbacks in lines_.
 */
#include "platform/pc98/usart8251.h"

namespace {
// Data bits of a character: 5 + mode bits 3-2; the bits above are read as 0.
uint8_t character_mask(uint8_t mode)
{
    // Mode 4Eh has 11 in bits 3-2, so the length is 5 + 3 = 8 and the mask FFh; with 10 there it
    // is 7 and 7Fh.
    unsigned length = 5 + ((mode & Usart8251::mode_character_length) >> 2);
    return static_cast<uint8_t>((1u << length) - 1);
}
} // namespace

Usart8251::Usart8251(Lines lines) : lines_(std::move(lines)) { reset(); }

void Usart8251::reset()
{
    // No callback runs from here, so a board that follows the pins has to look at them itself
    // after a reset. dsr_input_ is left alone because it is an input driven from outside.
    next_control_ = Expecting::mode;
    mode_register_ = 0;
    command_register_ = 0;
    error_bits_ = 0;
    receive_buffer_ = 0;
    transmit_buffer_ = 0;
    receiver_full_ = false;
    transmit_held_ = false;
    break_detected_ = false;
}

uint8_t Usart8251::status() const
{
    uint8_t value = error_bits_;
    if (!transmit_held_)
        value |= status_txrdy | status_txempty; // the status bit is not conditioned by TxEN
    if (receiver_full_)
        value |= status_rxrdy;
    if (break_detected_)
        value |= status_break_detect;
    if (dsr_input_)
        value |= status_dsr;
    return value;
}

uint8_t Usart8251::read(unsigned offset)
{
    if ((offset & 1) == 1)
        return status();
    // Only the first read of a byte drops RxRDY and reports it; reading again returns the same
    // byte with no further report.
    if (receiver_full_) {
        receiver_full_ = false;
        if (lines_.outputs_changed)
            lines_.outputs_changed();
    }
    return receive_buffer_;
}

void Usart8251::write(unsigned offset, uint8_t value)
{
    if ((offset & 1) == 1) {
        write_control(value);
        return;
    }
    // A byte written over one still held replaces it, as on the chip.
    bool was_held = transmit_held_;
    transmit_buffer_ = value;
    transmit_held_ = true;
    try_transmit();
    // When the far side takes the byte at once, the buffer is empty before and after, so no pin
    // change is reported.
    if (was_held != transmit_held_ && lines_.outputs_changed)
        lines_.outputs_changed();
}

void Usart8251::write_control(uint8_t value)
{
    switch (next_control_) {
    case Expecting::mode:
        mode_register_ = value;
        // Jumping straight to the second character makes a single-sync mode swallow one write
        // instead of two before commands begin.
        if ((value & mode_baud_factor) == 0)
            next_control_ = (value & mode_single_sync) ? Expecting::second_sync_character : Expecting::first_sync_character;
        else
            next_control_ = Expecting::command;
        if (lines_.mode_written)
            lines_.mode_written(value);
        return;
    case Expecting::first_sync_character:
        next_control_ = Expecting::second_sync_character;
        return;
    case Expecting::second_sync_character:
        next_control_ = Expecting::command;
        return;
    case Expecting::command:
        write_command(value);
        return;
    }
}

void Usart8251::write_command(uint8_t value)
{
    constexpr uint8_t control_bits = command_rts | command_dtr | command_send_break;
    // The old pins are saved before anything changes, because try_transmit below may empty the
    // buffer as well.
    uint8_t old_controls = command_register_ & control_bits;
    bool old_txrdy = txrdy();
    bool old_txempty = txempty();
    bool old_rxrdy = rxrdy();

    if (value & command_internal_reset) {
        // Assumption: the internal reset also empties both buffers and
        // clears break detect, as the RESET pin does; only the mode stays
        // until a new one is written.
        next_control_ = Expecting::mode;
        command_register_ = 0;
        error_bits_ = 0;
        receiver_full_ = false;
        transmit_held_ = false;
        break_detected_ = false;
    } else {
        // Error reset is a pulse, not a state; enter hunt has no meaning
        // in asynchronous use.
        command_register_ = value & ~(command_error_reset | command_enter_hunt);
        if (value & command_error_reset)
            error_bits_ = 0;
        // A byte written while the transmitter was off goes out here when this command enables it.
        try_transmit();
    }

    if ((value & (command_internal_reset | command_error_reset)) && lines_.errors_reset)
        lines_.errors_reset();
    if ((command_register_ & control_bits) != old_controls && lines_.controls_changed)
        lines_.controls_changed();
    if ((txrdy() != old_txrdy || txempty() != old_txempty || rxrdy() != old_rxrdy) && lines_.outputs_changed)
        lines_.outputs_changed();
}

void Usart8251::try_transmit()
{
    if (!transmit_held_ || !(command_register_ & command_txen))
        return;
    // With no transmit callback the byte counts as sent, so the buffer cannot stay full forever.
    if (!lines_.transmit || lines_.transmit(transmit_buffer_))
        transmit_held_ = false;
}

void Usart8251::retry_transmit()
{
    if (!transmit_held_)
        return;
    try_transmit();
    if (!transmit_held_ && lines_.outputs_changed)
        lines_.outputs_changed();
}

bool Usart8251::receive(uint8_t byte)
{
    if (!receiver_enabled())
        return false;
    break_detected_ = false; // the line is back at mark: a character arrived
    // On overrun RxRDY is already high, so only the error bit and the buffer change and no pin
    // report follows.
    if (receiver_full_)
        error_bits_ |= status_overrun_error;
    receive_buffer_ = byte & character_mask(mode_register_);
    if (!receiver_full_) {
        receiver_full_ = true;
        if (lines_.outputs_changed)
            lines_.outputs_changed();
    }
    return true;
}

void Usart8251::receive_break()
{
    // receive clears break_detected_, so the flag must be set after it; a disabled receiver
    // records neither flag.
    if (!receive(0x00))
        return;
    error_bits_ |= status_framing_error;
    break_detected_ = true;
}

void Usart8251::receive_framing_error() { error_bits_ |= status_framing_error; }

void Usart8251::set_dsr(bool on) { dsr_input_ = on; }

/*
 * Keeps the mode byte and three output latches, and lets the mode byte decide whether a read
 * answers from the board's callbacks or from a latch. Writes to port C, single-bit commands and
 * mode sets all end in write_port_c(), so the board hears of each through one path.
 */
#include "platform/pc98/ppi8255.h"

Ppi8255::Ppi8255(Lines lines) : lines_(std::move(lines)) { reset(); }

void Ppi8255::reset()
{
    mode_byte_ = 0x9B;
    latch_a_ = 0;
    latch_b_ = 0;
    latch_c_ = 0;
}

uint8_t Ppi8255::read(unsigned offset)
{
    switch (offset & 3) {
    case 0:
        if (mode_byte_ & mode_port_a_input)
            return lines_.read_port_a ? lines_.read_port_a() : 0xFF;
        return latch_a_;
    case 1:
        if (mode_byte_ & mode_port_b_input)
            return lines_.read_port_b ? lines_.read_port_b() : 0xFF;
        return latch_b_;
    case 2: {
        // Assumption: input halves of port C read as 0; nothing drives them here.
        uint8_t value = latch_c_;
        if (mode_byte_ & mode_port_c_upper_input)
            value &= 0x0F;
        if (mode_byte_ & mode_port_c_lower_input)
            value &= 0xF0;
        return value;
    }
    default:
        return 0xFF; // Assumption: the control register cannot be read back
    }
}

void Ppi8255::write(unsigned offset, uint8_t value)
{
    switch (offset & 3) {
    case 0:
        latch_a_ = value;
        return;
    case 1:
        latch_b_ = value;
        return;
    case 2:
        write_port_c(value);
        return;
    default:
        if (value & control_mode_set) {
            mode_byte_ = value;
            latch_a_ = 0;
            latch_b_ = 0;
            // Clearing through write_port_c() also tells the board that the port C outputs went
            // low.
            write_port_c(0);
            return;
        }
        // For example 05h: bits 3-1 give bit 2 and bit 0 is 1, so 04h is added to the latch and
        // the other bits stay.
        uint8_t bit = 1u << ((value & bit_set_reset_bit) >> 1);
        write_port_c((value & bit_set_reset_value) ? (latch_c_ | bit) : (latch_c_ & ~bit));
        return;
    }
}

void Ppi8255::write_port_c(uint8_t value)
{
    latch_c_ = value;
    if (lines_.port_c_written)
        lines_.port_c_written(value);
}

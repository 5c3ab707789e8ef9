/*
 * Models the three counters as stored programming and counts; nothing here ticks. A control word
 * either sets a counter's byte format or freezes its current count. Later writes to that counter
 * are gathered under that format until load() stores the whole count and reports it. Reads follow
 * the same format with a byte toggle of their own, so a control word must precede the count bytes
 * it describes.
 */
#include "platform/pc98/pit8253.h"

namespace {
// The count a register value stands for: 0 is the largest count.
uint32_t effective_count(uint16_t value, bool bcd)
{
    if (!bcd)
        return value == 0 ? 65536u : value;
    // In BCD each nibble is one decimal digit: 1234h gives 1000 + 200 + 30 + 4 = 1234, and 0000h
    // gives 10000.
    uint32_t decimal = ((value >> 12) & 0xF) * 1000u + ((value >> 8) & 0xF) * 100u + ((value >> 4) & 0xF) * 10u + (value & 0xF);
    return decimal == 0 ? 10000u : decimal;
}
} // namespace

Pit8253::Pit8253(Lines lines) : lines_(std::move(lines)) { reset(); }

void Pit8253::reset()
{
    for (Counter& counter : counters_)
        counter = Counter{};
}

uint32_t Pit8253::count(unsigned counter) const
{
    const Counter& c = counters_[counter % 3];
    return effective_count(c.count_register, c.control & control_bcd);
}

uint8_t Pit8253::read(unsigned offset)
{
    if (offset > 2)
        return 0xFF; // Assumption: the control word register reads as an open bus
    Counter& counter = counters_[offset];
    uint16_t value = counter.latch_valid ? counter.latched : counter.count_register;
    uint8_t byte = 0;
    switch (counter.control & control_read_load) {
    case read_load_high:
        byte = value >> 8;
        counter.latch_valid = false;
        break;
    case read_load_low_then_high:
        byte = counter.low_byte_read ? value >> 8 : value & 0xFF;
        counter.low_byte_read = !counter.low_byte_read;
        // The toggle has just flipped, so false means the high byte went out. Releasing the latch
        // only now keeps both bytes of a pair from the same latched value.
        if (!counter.low_byte_read)
            counter.latch_valid = false;
        break;
    default:
        byte = value & 0xFF;
        counter.latch_valid = false;
        break;
    }
    return byte;
}

void Pit8253::write(unsigned offset, uint8_t value)
{
    if (offset > 2) {
        write_control(value);
        return;
    }
    write_count(counters_[offset], offset, value);
}

void Pit8253::write_control(uint8_t value)
{
    unsigned index = (value & control_select_counter) >> 6;
    if (index == 3)
        return; // illegal on the 8253
    Counter& counter = counters_[index];
    if ((value & control_read_load) == read_load_latch) {
        // Counter latch: the value to read is frozen until it is read whole.
        counter.latched = counter.count_register;
        counter.latch_valid = true;
        counter.low_byte_read = false;
        return;
    }
    counter.control = value & (control_read_load | control_mode | control_bcd);
    // A new format drops a half-written count, so the next byte is taken as a low byte again; the
    // last loaded count stays readable.
    counter.low_byte_written = false;
    counter.low_byte_read = false;
    counter.latch_valid = false;
}

void Pit8253::write_count(Counter& counter, unsigned index, uint8_t value)
{
    switch (counter.control & control_read_load) {
    case read_load_low:
        load(counter, index, value);
        return;
    case read_load_high:
        load(counter, index, static_cast<uint16_t>(value << 8));
        return;
    default:
        if (!counter.low_byte_written) {
            counter.pending_low = value;
            counter.low_byte_written = true;
            return;
        }
        counter.low_byte_written = false;
        // Low byte 34h followed by high byte 12h loads 1234h.
        load(counter, index, static_cast<uint16_t>(value << 8 | counter.pending_low));
        return;
    }
}

void Pit8253::load(Counter& counter, unsigned index, uint16_t value)
{
    counter.count_register = value;
    counter.loaded = true;
    // The count is stored before the report, so a callback that asks count() already sees the new
    // value.
    if (lines_.count_loaded)
        lines_.count_loaded(index, effective_count(value, counter.control & control_bcd));
}

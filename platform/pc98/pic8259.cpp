#include "platform/pc98/pic8259.h"

#include <bit>

namespace {
// Line of priority rank `rank` (0 highest) when `lowest` has the lowest priority.
unsigned line_of_rank(unsigned rank, uint8_t lowest) { return (lowest + 1 + rank) & 7; }
} // namespace

Pic8259::Pic8259(CascadeRole role, Lines lines) : role(role), lines(std::move(lines)) { reset(); }

void Pic8259::reset()
{
    next_write = Expecting::icw1;
    icw1 = icw2 = icw3 = icw4 = 0;
    irr = isr = imr = 0;
    lowest_priority = 7;
    special_mask = false;
    read_isr = false;
    poll_next_read = false;
    rotate_in_auto_eoi = false;
    update_int();
}

bool Pic8259::has_slave_on(unsigned line) const
{
    return role == CascadeRole::master && !(icw1 & icw1_single) && ((icw3 >> (line & 7)) & 1);
}

// The request that INT stands for, or -1.
int Pic8259::line_to_serve() const
{
    if (next_write != Expecting::operation)
        return -1;
    uint8_t pending = irr & ~imr;
    if (pending == 0)
        return -1;
    if (special_mask) {
        // Special mask mode: only a level's own service holds it back.
        int rank = lowest_ranked(pending & ~isr);
        return rank < 0 ? -1 : static_cast<int>(line_of_rank(static_cast<unsigned>(rank), lowest_priority));
    }
    // The first line in priority order that is pending or in service
    // decides: a request goes through, a level in service holds back every
    // one below it, unless it carries a slave in special fully nested mode
    // and is itself pending again.
    int rank = lowest_ranked(pending | isr);
    unsigned line = line_of_rank(static_cast<unsigned>(rank), lowest_priority);
    uint8_t bit = 1u << line;
    if (isr & bit) {
        bool nested_slave = (icw4 & icw4_special_fully_nested) && has_slave_on(line);
        return nested_slave && (pending & bit) ? static_cast<int>(line) : -1;
    }
    return static_cast<int>(line);
}

// The rank (0 highest) of the highest-priority line among `lines`, or -1.
int Pic8259::lowest_ranked(uint8_t lines) const
{
    if (lines == 0)
        return -1;
    // Rotated so that bit 0 is the line of rank 0: the line after the lowest.
    unsigned shift = (lowest_priority + 1u) & 7;
    uint8_t by_rank = static_cast<uint8_t>((lines >> shift) | (lines << ((8 - shift) & 7)));
    return std::countr_zero(by_rank);
}

int Pic8259::highest_in_service() const
{
    int rank = lowest_ranked(isr);
    return rank < 0 ? -1 : static_cast<int>(line_of_rank(static_cast<unsigned>(rank), lowest_priority));
}

void Pic8259::update_int()
{
    bool level = line_to_serve() >= 0;
    if (level == int_output)
        return;
    int_output = level;
    if (lines.int_changed)
        lines.int_changed(level);
}

void Pic8259::set_input(unsigned line, bool level)
{
    uint8_t bit = 1u << (line & 7);
    bool was = inputs & bit;
    if (level == was)
        return;
    if (level) {
        inputs |= bit;
        irr |= bit; // a rising edge, or a level in level-triggered mode
    } else {
        inputs &= ~bit;
        irr &= ~bit;
    }
    update_int();
}

unsigned Pic8259::acknowledge()
{
    int served = line_to_serve();
    if (served < 0)
        return 7;
    uint8_t bit = 1u << served;
    if (!(icw1 & icw1_level_triggered))
        irr &= ~bit; // level-triggered requests follow their input
    if (icw4 & icw4_auto_eoi) {
        if (rotate_in_auto_eoi)
            lowest_priority = static_cast<uint8_t>(served);
    } else {
        isr |= bit;
    }
    update_int();
    return static_cast<unsigned>(served);
}

uint8_t Pic8259::read(unsigned offset)
{
    if (offset & 1)
        return imr;
    if (poll_next_read) {
        // Poll command: the read itself acknowledges.
        poll_next_read = false;
        if (line_to_serve() < 0)
            return 0x00;
        return static_cast<uint8_t>(0x80 | acknowledge());
    }
    return read_isr ? isr : irr;
}

void Pic8259::write(unsigned offset, uint8_t value)
{
    if ((offset & 1) == 0) {
        if (value & icw1_flag)
            write_icw1(value);
        else if (value & ocw3_flag)
            write_ocw3(value);
        else
            write_ocw2(value);
        return;
    }
    bool cascaded = !(icw1 & icw1_single);
    bool wants_icw4 = icw1 & icw1_icw4_needed;
    switch (next_write) {
    case Expecting::icw1:
        return; // not initialised yet: nothing to take
    case Expecting::icw2:
        icw2 = value;
        next_write = cascaded ? Expecting::icw3 : (wants_icw4 ? Expecting::icw4 : Expecting::operation);
        break;
    case Expecting::icw3:
        icw3 = value;
        next_write = wants_icw4 ? Expecting::icw4 : Expecting::operation;
        break;
    case Expecting::icw4:
        icw4 = value;
        next_write = Expecting::operation;
        break;
    case Expecting::operation:
        imr = value; // OCW1
        break;
    }
    update_int();
}

void Pic8259::write_icw1(uint8_t value)
{
    // ICW1 clears the mask and the in-service register, resets the edge
    // sense (a request needs a new rising edge), gives IR7 the lowest
    // priority and selects the request register for reads.
    icw1 = value;
    icw4 = 0;
    imr = 0;
    isr = 0;
    irr = (value & icw1_level_triggered) ? inputs : 0;
    lowest_priority = 7;
    special_mask = false;
    read_isr = false;
    poll_next_read = false;
    rotate_in_auto_eoi = false;
    next_write = Expecting::icw2;
    update_int();
}

void Pic8259::write_ocw2(uint8_t value)
{
    uint8_t level = value & ocw2_level;
    switch (value & ocw2_command) {
    case ocw2_non_specific_eoi:
    case ocw2_rotate_on_non_specific_eoi: {
        int line = highest_in_service();
        if (line >= 0) {
            isr &= ~(1u << line);
            if ((value & ocw2_command) == ocw2_rotate_on_non_specific_eoi)
                lowest_priority = static_cast<uint8_t>(line);
        }
        break;
    }
    case ocw2_specific_eoi:
        isr &= ~(1u << level);
        break;
    case ocw2_rotate_on_specific_eoi:
        isr &= ~(1u << level);
        lowest_priority = level;
        break;
    case ocw2_set_priority:
        lowest_priority = level;
        break;
    case ocw2_rotate_in_auto_eoi_set:
        rotate_in_auto_eoi = true;
        break;
    case ocw2_rotate_in_auto_eoi_clear:
        rotate_in_auto_eoi = false;
        break;
    default:
        break; // no operation
    }
    update_int();
}

void Pic8259::write_ocw3(uint8_t value)
{
    if (value & ocw3_set_special_mask)
        special_mask = value & ocw3_special_mask;
    if (value & ocw3_poll)
        poll_next_read = true;
    if (value & ocw3_read_register)
        read_isr = value & ocw3_read_in_service;
    update_int();
}

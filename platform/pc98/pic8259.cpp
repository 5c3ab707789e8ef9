#include "platform/pc98/pic8259.h"

#include <bit>

namespace {
// Line of priority rank `rank` (0 highest) when `lowest` has the lowest priority.
unsigned line_of_rank(unsigned rank, uint8_t lowest) { return (lowest + 1 + rank) & 7; }
} // namespace

Pic8259::Pic8259(CascadeRole role, Lines lines) : role_(role), lines_(std::move(lines)) { reset(); }

void Pic8259::reset()
{
    next_write_ = Expecting::icw1;
    icw1_ = icw2_ = icw3_ = icw4_ = 0;
    irr_ = isr_ = imr_ = 0;
    lowest_priority_ = 7;
    special_mask_ = false;
    read_isr_ = false;
    poll_next_read_ = false;
    rotate_in_auto_eoi_ = false;
    update_int();
}

bool Pic8259::has_slave_on(unsigned line) const
{
    return role_ == CascadeRole::master && !(icw1_ & icw1_single) && ((icw3_ >> (line & 7)) & 1);
}

// The request that INT stands for, or -1.
int Pic8259::line_to_serve() const
{
    if (next_write_ != Expecting::operation)
        return -1;
    uint8_t pending = irr_ & ~imr_;
    if (pending == 0)
        return -1;
    if (special_mask_) {
        // Special mask mode: only a level's own service holds it back.
        int rank = lowest_ranked(pending & ~isr_);
        return rank < 0 ? -1 : static_cast<int>(line_of_rank(static_cast<unsigned>(rank), lowest_priority_));
    }
    // The first line in priority order that is pending or in service
    // decides: a request goes through, a level in service holds back every
    // one below it, unless it carries a slave in special fully nested mode
    // and is itself pending again.
    int rank = lowest_ranked(pending | isr_);
    unsigned line = line_of_rank(static_cast<unsigned>(rank), lowest_priority_);
    uint8_t bit = 1u << line;
    if (isr_ & bit) {
        bool nested_slave = (icw4_ & icw4_special_fully_nested) && has_slave_on(line);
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
    unsigned shift = (lowest_priority_ + 1u) & 7;
    uint8_t by_rank = static_cast<uint8_t>((lines >> shift) | (lines << ((8 - shift) & 7)));
    return std::countr_zero(by_rank);
}

int Pic8259::highest_in_service() const
{
    int rank = lowest_ranked(isr_);
    return rank < 0 ? -1 : static_cast<int>(line_of_rank(static_cast<unsigned>(rank), lowest_priority_));
}

void Pic8259::update_int()
{
    bool level = line_to_serve() >= 0;
    if (level == int_output_)
        return;
    int_output_ = level;
    if (lines_.int_changed)
        lines_.int_changed(level);
}

void Pic8259::set_input(unsigned line, bool level)
{
    uint8_t bit = 1u << (line & 7);
    bool was = inputs_ & bit;
    if (level == was)
        return;
    if (level) {
        inputs_ |= bit;
        irr_ |= bit; // a rising edge, or a level in level-triggered mode
    } else {
        inputs_ &= ~bit;
        irr_ &= ~bit;
    }
    update_int();
}

unsigned Pic8259::acknowledge()
{
    int served = line_to_serve();
    if (served < 0)
        return 7;
    uint8_t bit = 1u << served;
    if (!(icw1_ & icw1_level_triggered))
        irr_ &= ~bit; // level-triggered requests follow their input
    if (icw4_ & icw4_auto_eoi) {
        if (rotate_in_auto_eoi_)
            lowest_priority_ = static_cast<uint8_t>(served);
    } else {
        isr_ |= bit;
    }
    update_int();
    return static_cast<unsigned>(served);
}

uint8_t Pic8259::read(unsigned offset)
{
    if (offset & 1)
        return imr_;
    if (poll_next_read_) {
        // Poll command: the read itself acknowledges.
        poll_next_read_ = false;
        if (line_to_serve() < 0)
            return 0x00;
        return static_cast<uint8_t>(0x80 | acknowledge());
    }
    return read_isr_ ? isr_ : irr_;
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
    bool cascaded = !(icw1_ & icw1_single);
    bool wants_icw4 = icw1_ & icw1_icw4_needed;
    switch (next_write_) {
    case Expecting::icw1:
        return; // not initialised yet: nothing to take
    case Expecting::icw2:
        icw2_ = value;
        next_write_ = cascaded ? Expecting::icw3 : (wants_icw4 ? Expecting::icw4 : Expecting::operation);
        break;
    case Expecting::icw3:
        icw3_ = value;
        next_write_ = wants_icw4 ? Expecting::icw4 : Expecting::operation;
        break;
    case Expecting::icw4:
        icw4_ = value;
        next_write_ = Expecting::operation;
        break;
    case Expecting::operation:
        imr_ = value; // OCW1
        break;
    }
    update_int();
}

void Pic8259::write_icw1(uint8_t value)
{
    // ICW1 clears the mask and the in-service register, resets the edge
    // sense (a request needs a new rising edge), gives IR7 the lowest
    // priority and selects the request register for reads.
    icw1_ = value;
    icw4_ = 0;
    imr_ = 0;
    isr_ = 0;
    irr_ = (value & icw1_level_triggered) ? inputs_ : 0;
    lowest_priority_ = 7;
    special_mask_ = false;
    read_isr_ = false;
    poll_next_read_ = false;
    rotate_in_auto_eoi_ = false;
    next_write_ = Expecting::icw2;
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
            isr_ &= ~(1u << line);
            if ((value & ocw2_command) == ocw2_rotate_on_non_specific_eoi)
                lowest_priority_ = static_cast<uint8_t>(line);
        }
        break;
    }
    case ocw2_specific_eoi:
        isr_ &= ~(1u << level);
        break;
    case ocw2_rotate_on_specific_eoi:
        isr_ &= ~(1u << level);
        lowest_priority_ = level;
        break;
    case ocw2_set_priority:
        lowest_priority_ = level;
        break;
    case ocw2_rotate_in_auto_eoi_set:
        rotate_in_auto_eoi_ = true;
        break;
    case ocw2_rotate_in_auto_eoi_clear:
        rotate_in_auto_eoi_ = false;
        break;
    default:
        break; // no operation
    }
    update_int();
}

void Pic8259::write_ocw3(uint8_t value)
{
    if (value & ocw3_set_special_mask)
        special_mask_ = value & ocw3_special_mask;
    if (value & ocw3_poll)
        poll_next_read_ = true;
    if (value & ocw3_read_register)
        read_isr_ = value & ocw3_read_in_service;
    update_int();
}

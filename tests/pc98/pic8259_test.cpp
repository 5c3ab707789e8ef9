// The 8259A model through its two offsets: initialisation, masks,
// priorities, end of interrupt, the register reads and cascading.

#include "platform/pc98/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Role = Pic8259::CascadeRole;
using Expecting = Pic8259::Expecting;

// ICW1 to ICW4 as the PC-9801's BIOS writes them, then a mask.
void initialise_master(Pic8259& pic, uint8_t mask = 0x00)
{
    // Offset 0 with bit 4 set restarts the sequence; the words after it go to offset 1 and are
    // told apart by their order alone, so these writes cannot be swapped.
    pic.write(0, 0x11);
    pic.write(1, 0x08);
    pic.write(1, 0x80);
    // 1Dh is 8086 mode (bit 0), buffered master (bits 2 and 3) and special fully nested mode (bit
    // 4); bit 1 is clear, so each interrupt needs an EOI.
    pic.write(1, 0x1D);
    pic.write(1, mask);
}

void initialise_slave(Pic8259& pic, uint8_t mask = 0x00)
{
    pic.write(0, 0x11);
    pic.write(1, 0x10);
    // In a slave ICW3 is its number on the master, here 7, not a bit map as in the master's 80h.
    pic.write(1, 0x07);
    pic.write(1, 0x09);
    pic.write(1, mask);
}

// Raises the line and leaves it up. A second request on the same line needs set_input(line, false)
// first, because a request comes from the rising edge.
void pulse(Pic8259& pic, unsigned line)
{
    pic.set_input(line, true);
}

TEST(Pic, InitialisationWordsComeInOrder)
{
    struct Case {
        std::vector<uint8_t> icw1_and_after;
        std::vector<Expecting> states;
    } cases[] = {
        {{0x11, 0x08, 0x80, 0x1D}, {Expecting::icw2, Expecting::icw3, Expecting::icw4, Expecting::operation}},
        {{0x13, 0x08, 0x1D}, {Expecting::icw2, Expecting::icw4, Expecting::operation}}, // single: no ICW3
        {{0x12, 0x08}, {Expecting::icw2, Expecting::operation}},                         // no ICW4 either
    };
    for (const Case& c : cases) {
        Pic8259 pic(Role::master);
        EXPECT_EQ(pic.expecting(), Expecting::icw1);
        for (size_t i = 0; i < c.icw1_and_after.size(); ++i) {
            // ICW1 goes to offset 0, every later word to offset 1; states[i] is what the chip
            // waits for after word i.
            pic.write(i == 0 ? 0 : 1, c.icw1_and_after[i]);
            EXPECT_EQ(pic.expecting(), c.states[i]) << i;
        }
        EXPECT_EQ(pic.vector_for(3), 0x0B);
    }
}

TEST(Pic, NoInterruptBeforeInitialisation)
{
    Pic8259 pic(Role::master);
    pulse(pic, 4);
    EXPECT_FALSE(pic.interrupt_requested());
}

TEST(Pic, AMaskedRequestWaitsInTheRequestRegister)
{
    Pic8259 pic(Role::master);
    initialise_master(pic, 0xFF);
    pulse(pic, 4);
    EXPECT_FALSE(pic.interrupt_requested());
    EXPECT_EQ(pic.read(0), 0x10); // IRR after ICW1
    EXPECT_EQ(pic.read(1), 0xFF);
    // EFh clears mask bit 4 alone. The request latched under the mask goes through with no new
    // edge.
    pic.write(1, 0xEF);
    EXPECT_TRUE(pic.interrupt_requested());
    EXPECT_EQ(pic.acknowledge(), 4u);
    EXPECT_EQ(pic.vector_for(4), 0x0C);
    EXPECT_FALSE(pic.interrupt_requested());
    EXPECT_EQ(pic.request_register(), 0x00);
    EXPECT_EQ(pic.in_service_register(), 0x10);
}

TEST(Pic, OnlyARisingEdgeRequestsAndAFallWithdrawsIt)
{
    Pic8259 pic(Role::master);
    initialise_master(pic, 0xFF);
    pic.set_input(3, true);
    pic.set_input(3, false);
    EXPECT_EQ(pic.request_register(), 0x00);

    pic.write(1, 0x00);
    pic.set_input(3, true);
    pic.acknowledge();
    pic.write(0, 0x20);
    EXPECT_FALSE(pic.interrupt_requested()) << "a line that stays up requests once";
}

TEST(Pic, FullyNestedPrioritiesAndNonSpecificEoi)
{
    Pic8259 pic(Role::master);
    initialise_master(pic);
    pulse(pic, 4);
    EXPECT_EQ(pic.acknowledge(), 4u);
    pulse(pic, 5);
    EXPECT_FALSE(pic.interrupt_requested()) << "lower than the one in service";
    pulse(pic, 3);
    EXPECT_TRUE(pic.interrupt_requested()) << "higher than the one in service";
    EXPECT_EQ(pic.acknowledge(), 3u);
    EXPECT_EQ(pic.in_service_register(), 0x18);

    pic.write(0, 0x20); // ends the highest in service: 3
    EXPECT_EQ(pic.in_service_register(), 0x10);
    EXPECT_FALSE(pic.interrupt_requested());
    // This ends 4, and 5, latched since its pulse, goes through without a new edge.
    pic.write(0, 0x20);
    EXPECT_TRUE(pic.interrupt_requested());
    EXPECT_EQ(pic.acknowledge(), 5u);
}

TEST(Pic, Ocw3SelectsTheRegisterThatOffsetZeroReads)
{
    Pic8259 pic(Role::master);
    initialise_master(pic, 0xFF);
    pulse(pic, 2);
    pic.write(1, 0x00);
    pic.acknowledge();
    pulse(pic, 6);
    pic.write(0, 0x0B);
    EXPECT_EQ(pic.read(0), 0x04);
    EXPECT_EQ(pic.read(0), 0x04) << "reading changes nothing";
    pic.write(0, 0x0A);
    EXPECT_EQ(pic.read(0), 0x40);
}

TEST(Pic, SpecificEoiRotationAndPriority)
{
    Pic8259 pic(Role::master);
    initialise_master(pic);
    pulse(pic, 1);
    pulse(pic, 6);
    EXPECT_EQ(pic.acknowledge(), 1u);
    EXPECT_FALSE(pic.interrupt_requested());
    pic.write(0, 0x61); // specific EOI, level 1
    EXPECT_EQ(pic.in_service_register(), 0x00);

    pic.write(0, 0xC5); // level 5 lowest: 6 is now the highest
    // The order is now 6, 7, 0, 1, 2, 3, 4, 5, so the 6 still waiting since the start beats 2.
    pulse(pic, 2);
    EXPECT_EQ(pic.acknowledge(), 6u);
    pic.write(0, 0xA0); // rotate on non-specific EOI: 6 becomes lowest
    EXPECT_EQ(pic.acknowledge(), 2u);
    // The plain EOI ends 2 and leaves the rotation alone: 7 is first, 6 last.
    pic.write(0, 0x20);
    pulse(pic, 7);
    pic.set_input(6, false);
    pulse(pic, 6);
    EXPECT_EQ(pic.acknowledge(), 7u) << "7 ranks first after 6";
}

TEST(Pic, EveryRotationServesTheLinesInTurnAfterTheLowest)
{
    for (unsigned lowest = 0; lowest < 8; ++lowest) {
        Pic8259 pic(Role::master);
        pic.write(0, 0x13); // ICW1: single, ICW4
        pic.write(1, 0x08);
        pic.write(1, 0x01); // ICW4: 8086, not nested
        pic.write(1, 0x00);
        pic.write(0, static_cast<uint8_t>(0xC0 | lowest)); // set priority
        for (unsigned line = 0; line < 8; ++line)
            pulse(pic, line);
        std::vector<unsigned> served;
        while (pic.interrupt_requested()) {
            served.push_back(pic.acknowledge());
            // Without it the first level served would hold back the rest and the loop would stop
            // after one. Each line stays up and so requests once, which ends the loop after eight.
            pic.write(0, 0x20); // non-specific EOI: the highest in service ends
        }
        std::vector<unsigned> expected;
        for (unsigned rank = 0; rank < 8; ++rank)
            expected.push_back((lowest + 1 + rank) & 7);
        EXPECT_EQ(served, expected) << "lowest " << lowest;
        EXPECT_EQ(pic.in_service_register(), 0x00);
    }
}

TEST(Pic, InSpecialMaskModeALevelInServiceHoldsBackOnlyItself)
{
    Pic8259 pic(Role::master);
    initialise_master(pic);
    pulse(pic, 2);
    EXPECT_EQ(pic.acknowledge(), 2u);
    pulse(pic, 5);
    EXPECT_FALSE(pic.interrupt_requested()) << "fully nested: 2 in service holds 5 back";
    pic.write(0, 0x68); // OCW3: set special mask mode
    EXPECT_TRUE(pic.interrupt_requested());
    EXPECT_EQ(pic.acknowledge(), 5u);
    // A fresh edge puts 2 into the request register while it is also in service.
    pic.set_input(2, false);
    pulse(pic, 2);
    EXPECT_FALSE(pic.interrupt_requested()) << "2 is still in service";
    pic.write(0, 0x62); // specific EOI, level 2
    EXPECT_EQ(pic.acknowledge(), 2u);
    pic.write(0, 0x48); // OCW3: reset special mask mode
    pic.write(0, 0x62);
    pic.write(0, 0x65);
    EXPECT_EQ(pic.in_service_register(), 0x00);
}

TEST(Pic, PollCommandAnswersAndAcknowledges)
{
    Pic8259 pic(Role::master);
    initialise_master(pic);
    pic.write(0, 0x0C);
    EXPECT_EQ(pic.read(0), 0x00);
    pulse(pic, 5);
    // One poll command covers one read, so it is given again. 85h is bit 7, a request was found,
    // plus level 5 in the low bits.
    pic.write(0, 0x0C);
    EXPECT_EQ(pic.read(0), 0x85);
    EXPECT_EQ(pic.in_service_register(), 0x20);
}

TEST(Pic, SpecialFullyNestedMasterLetsTheSlaveLineThroughAgain)
{
    std::vector<bool> master_int;
    Pic8259 master(Role::master, {.int_changed = [&](bool level) { master_int.push_back(level); }});
    Pic8259 slave(Role::slave, {.int_changed = [&](bool level) { master.set_input(7, level); }});
    initialise_master(master, 0x7F);
    initialise_slave(slave);
    EXPECT_TRUE(master.has_slave_on(7));
    EXPECT_FALSE(master.has_slave_on(4));
    EXPECT_FALSE(slave.has_slave_on(7));

    slave.set_input(4, true);
    ASSERT_TRUE(master.interrupt_requested());
    unsigned line = master.acknowledge();
    EXPECT_EQ(line, 7u);
    // The slave's acknowledge drops its INT and with it IR7; without that fall the next slave
    // request would make no edge on the master.
    EXPECT_EQ(slave.vector_for(slave.acknowledge()), 0x14);

    slave.set_input(1, true); // higher on the slave, while IR7 is in service
    // IR7 is in service on the master, yet it gets through again because of bit 4 in ICW4; plain
    // full nesting would hold it back until the EOI.
    EXPECT_TRUE(master.interrupt_requested());
    master.acknowledge();
    EXPECT_EQ(slave.vector_for(slave.acknowledge()), 0x11);

    // The handler of line 1 ends the slave's interrupt; line 4 is still in
    // service there, so the master's stays too.
    slave.write(0, 0x20);
    slave.write(0, 0x0B);
    EXPECT_EQ(slave.read(0), 0x10);
    EXPECT_EQ(master.in_service_register(), 0x80);
    EXPECT_EQ(master_int, (std::vector<bool>{true, false, true, false}));
}

TEST(Pic, AutoEoiLeavesNothingInService)
{
    Pic8259 pic(Role::master);
    pic.write(0, 0x13);
    pic.write(1, 0x08);
    pic.write(1, 0x03); // auto EOI
    pulse(pic, 2);
    // The acknowledge itself ends the interrupt, so no EOI write follows.
    pic.acknowledge();
    EXPECT_EQ(pic.in_service_register(), 0x00);
}
} // namespace

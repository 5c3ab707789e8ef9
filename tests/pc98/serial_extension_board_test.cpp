// The extension board's own logic: the switch port, the interrupt line
// and its route, and the rate port.

#include "platform/pc98/serial_extension_board.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
using Route = SerialExtensionBoard::InterruptRoute;
using enum SerialExtensionBoard::Controller;

// make() builds a board with the two switch positions; the board's callbacks append to interrupts
// and rates, so a test compares the whole history of changes. They hold this fixture's address, so
// a board must not outlive its test.
class Board : public testing::Test {
protected:
    SerialExtensionBoard make(uint8_t channel1_switch, uint8_t channel2_switch)
    {
        const uint8_t switches[2] = {channel1_switch, channel2_switch};
        return SerialExtensionBoard(switches, {
            .interrupt_changed = [this](unsigned channel, bool level) { interrupts.emplace_back(channel, level); },
            .rate_changed = [this](unsigned channel, uint32_t speed) { rates.emplace_back(channel, speed); },
            .read_signal_lines = [](unsigned channel) { return uint8_t(channel == 0 ? 0xE0 : 0x80); },
        });
    }

    std::vector<std::pair<unsigned, bool>> interrupts;
    std::vector<std::pair<unsigned, uint32_t>> rates;
};

TEST_F(Board, SwitchPortShowsTheSwitchUnderTheSignalLines)
{
    // The low three bits are the switch and the upper ones the signal lines: E0h | 5 = E5h, and
    // 80h | 3 = 83h.
    SerialExtensionBoard board = make(5, 3);
    EXPECT_EQ(board.read(0, 0), 0xE5);
    EXPECT_EQ(board.read(1, 0), 0x83);
}

TEST_F(Board, SwitchPositionsWireTheLines)
{
    struct Case {
        uint8_t setting;
        Route channel1, channel2;
    } cases[] = {
        {0, {master, 3}, {master, 3}}, {1, {master, 5}, {none, 0}},  {2, {master, 6}, {slave, 4}},
        {3, {slave, 1}, {slave, 5}},   {4, {none, 0}, {master, 5}},  {5, {slave, 4}, {master, 6}},
        {6, {slave, 5}, {slave, 1}},   {7, {none, 0}, {none, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialExtensionBoard::route_for(0, c.setting), c.channel1) << int(c.setting);
        EXPECT_EQ(SerialExtensionBoard::route_for(1, c.setting), c.channel2) << int(c.setting);
    }
}

TEST_F(Board, InterruptIsTheUsartPinsUnderTheEnables)
{
    SerialExtensionBoard board = make(0, 0);
    board.set_usart_pins(0, false, true, true); // transmitter ready, nothing received
    EXPECT_TRUE(interrupts.empty());
    board.write(0, 0, 0x01);
    EXPECT_TRUE(interrupts.empty());
    // Bit 2 enables a transmitter pin that is already up, so the line rises on the write itself.
    board.write(0, 0, 0x05);
    // The received pin joins a line that is already up: no second report.
    board.set_usart_pins(0, true, true, true);
    board.write(0, 0, 0x00);
    // Bit 0 enables the received pin, still up, so the line rises; the next call drops that pin
    // and the line falls though the transmitter pins stay up.
    board.write(0, 0, 0x01);
    board.set_usart_pins(0, false, true, true);
    EXPECT_EQ(interrupts, (std::vector<std::pair<unsigned, bool>>{{0, true}, {0, false}, {0, true}, {0, false}}));
    EXPECT_FALSE(board.interrupt_level(1));
}

TEST_F(Board, RatePortNamesTheSpeed)
{
    SerialExtensionBoard board = make(0, 0);
    board.write(1, 1, 3);  // index 8
    board.write(0, 1, 11); // index 0
    board.write(0, 1, 1);  // index 10
    // 0 and 12 add no entry to rates. The three speeds before fit 76800 halved once per step above
    // 1: 3 gives 19200, 11 gives 75.
    board.write(0, 1, 0);  // names no speed
    board.write(0, 1, 12);
    EXPECT_EQ(rates, (std::vector<std::pair<unsigned, uint32_t>>{{1, 19200}, {0, 75}, {0, 76800}}));
    board.write(0, 2, 0xF2);
    EXPECT_EQ(board.control_value(0), 0xF2);
}
} // namespace

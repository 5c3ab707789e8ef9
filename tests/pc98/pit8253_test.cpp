// The 8253 model through its four offsets: control words and counts.

#include "platform/pc98/pit8253.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
class Timer : public testing::Test {
protected:
    std::vector<std::pair<unsigned, uint32_t>> loads;
    Pit8253 pit{{.count_loaded = [this](unsigned counter, uint32_t count) { loads.emplace_back(counter, count); }}};
};

TEST_F(Timer, LowThenHighLoadsTheCountAfterTheHighByte)
{
    pit.write(3, 0xB6); // counter 2, low then high, mode 3, binary
    pit.write(2, 0x08);
    EXPECT_TRUE(loads.empty());
    pit.write(2, 0x00);
    EXPECT_EQ(loads, (std::vector<std::pair<unsigned, uint32_t>>{{2, 8}}));
    EXPECT_EQ(pit.count(2), 8u);
    EXPECT_EQ(pit.mode(2), 3);
    EXPECT_FALSE(pit.bcd(2));

    pit.write(2, 0x80);
    pit.write(2, 0x06);
    EXPECT_EQ(pit.count(2), 1664u);
}

TEST_F(Timer, CountsOfEveryReadLoadFormAndZero)
{
    struct Case {
        uint8_t control;
        std::vector<uint8_t> bytes;
        uint32_t count;
    } cases[] = {
        {0xB6, {0x00, 0x00}, 65536}, // zero is the largest count
        {0x96, {0x0D}, 13},          // low byte only
        {0xA6, {0x01}, 256},         // high byte only
        {0xB7, {0x00, 0x01}, 100},   // BCD
        {0xB7, {0x00, 0x00}, 10000},
    };
    for (const Case& c : cases) {
        loads.clear();
        pit.write(3, c.control);
        for (uint8_t b : c.bytes)
            pit.write(2, b);
        ASSERT_EQ(loads.size(), 1u) << std::hex << int(c.control);
        EXPECT_EQ(loads[0].second, c.count) << std::hex << int(c.control);
    }
}

TEST_F(Timer, ControlWordsSelectTheirCounter)
{
    pit.write(3, 0x36); // counter 0
    pit.write(0, 0x34);
    pit.write(0, 0x12);
    pit.write(3, 0x76); // counter 1
    pit.write(1, 0x02);
    pit.write(1, 0x00);
    EXPECT_EQ(pit.count(0), 0x1234u);
    EXPECT_EQ(pit.count(1), 2u);
    EXPECT_FALSE(pit.count_loaded(2));

    pit.write(3, 0xF6); // SC 11 is illegal on the 8253
    pit.write(2, 0x05);
    EXPECT_FALSE(pit.count_loaded(2));
}

TEST_F(Timer, ALatchedCountIsReadLowThenHigh)
{
    pit.write(3, 0xB6);
    pit.write(2, 0x34);
    pit.write(2, 0x12);
    pit.write(3, 0x80); // latch counter 2
    pit.write(2, 0x78);
    pit.write(2, 0x56); // a new count does not change the latched value
    EXPECT_EQ(pit.read(2), 0x34);
    EXPECT_EQ(pit.read(2), 0x12);
    EXPECT_EQ(pit.read(2), 0x78);
    EXPECT_EQ(pit.read(2), 0x56);
}
} // namespace

// The 8255 model through its four offsets: input ports, port C's latch
// and the bit set/reset commands.

#include "platform/pc98/ppi8255.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
class Ppi : public testing::Test {
protected:
    void SetUp() override { ppi.write(3, 0x92); } // A in, B in, C out

    std::vector<uint8_t> port_c;
    uint8_t port_b = 0x5A;
    Ppi8255 ppi{{.read_port_a = [] { return uint8_t{0xC3}; },
                 .read_port_b = [this] { return port_b; },
                 .port_c_written = [this](uint8_t value) { port_c.push_back(value); }}};
};

TEST_F(Ppi, InputPortsReadTheBoard)
{
    EXPECT_EQ(ppi.read(0), 0xC3);
    EXPECT_EQ(ppi.read(1), 0x5A);
    port_b = 0x00;
    EXPECT_EQ(ppi.read(1), 0x00);
    ppi.write(1, 0xFF); // an input port's latch does not show
    EXPECT_EQ(ppi.read(1), 0x00);
}

TEST_F(Ppi, BitSetAndResetChangeOneBitOfPortC)
{
    port_c.clear();
    ppi.write(2, 0xA8);
    ppi.write(3, 0x01); // bit 0 on
    ppi.write(3, 0x05); // bit 2 on
    ppi.write(3, 0x0E); // bit 7 off
    ppi.write(3, 0x04); // bit 2 off
    EXPECT_EQ(port_c, (std::vector<uint8_t>{0xA8, 0xA9, 0xAD, 0x2D, 0x29}));
    EXPECT_EQ(ppi.read(2), 0x29);
    EXPECT_EQ(ppi.port_c_latch(), 0x29);
}

TEST_F(Ppi, ModeSetClearsTheOutputs)
{
    ppi.write(2, 0xFF);
    ppi.write(3, 0x92);
    EXPECT_EQ(ppi.read(2), 0x00);
    EXPECT_EQ(port_c.back(), 0x00);
    ppi.write(2, 0xFF);
    ppi.write(3, 0x98); // port A and the upper half of C inputs
    ppi.write(2, 0xFF);
    EXPECT_EQ(ppi.read(2), 0x0F);
}
} // namespace

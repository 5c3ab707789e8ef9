// The channel interface on the built-in port's rings, against a recording
// port layer: counts, the full and empty rings, the flow marks and the port
// writes the main line makes.

#include "support/recording_ports.h"
#include "support/server_globals.h"
#include "serial/channel.h"
#include "serial/port_state.h"

#include <gtest/gtest.h>

namespace {
using enum PortDirection;

class ChannelZero : public testing::Test {
protected:
    void SetUp() override
    {
        port_access_install(&ports);
        // Sets up the rings without a driver open, so the records hold just what the main-line
        // calls write.
        rings.start();
    }
    void TearDown() override { port_access_install(nullptr); }

    // What the interrupt handler does with a received byte, without the ports.
    void receive(size_t count)
    {
        // Goes straight to the ring and leaves flow_off alone, so tests that need the lines down
        // set it themselves.
        for (size_t i = 0; i < count; ++i)
            ring_put(port_state.rx_ring, static_cast<uint8_t>(i));
    }

    RecordingPorts ports;
    test_support::ChannelZeroRings rings;
};

TEST_F(ChannelZero, CountsFollowTheRingWithAndWithoutWrap)
{
    struct Case {
        // Where write is below read the size is added: 100 - 200 + 256 = 156. One apart the other
        // way, 0 - 1 + 256 = 255, is the full ring.
        uint16_t read_pos, write_pos, count;
    } cases[] = {{0, 0, 0}, {10, 20, 10}, {255, 0, 1}, {200, 100, 156}, {1, 0, 255}};
    for (const Case& c : cases) {
        port_state.rx_ring.read_pos = c.read_pos;
        port_state.rx_ring.write_pos = c.write_pos;
        port_state.tx_ring.read_pos = c.read_pos;
        port_state.tx_ring.write_pos = c.write_pos;
        EXPECT_EQ(sio_rx_count(0), c.count) << c.read_pos << ".." << c.write_pos;
        EXPECT_EQ(sio_tx_count(0), c.count) << c.read_pos << ".." << c.write_pos;
    }
}

TEST_F(ChannelZero, PutRefusesTheTwoHundredFiftySixthByteAlsoAcrossTheWrap)
{
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(sio_putc(0, static_cast<uint8_t>(i)), 0);
    EXPECT_EQ(sio_putc(0, 0xAA), -1);
    EXPECT_EQ(sio_tx_count(0), 255);

    // The next write position would be 255 + 1, which wraps to 0 and meets the read position, so
    // the ring counts as full.
    port_state.tx_ring.read_pos = 0;
    port_state.tx_ring.write_pos = 255; // read at the base, write on the last byte
    EXPECT_EQ(sio_putc(0, 0xAA), -1);
}

TEST_F(ChannelZero, PutStartsAnIdleTransmitterOnceOnly)
{
    EXPECT_EQ(sio_putc(0, 0x41), 0);
    EXPECT_EQ(sio_putc(0, 0x42), 0);
    EXPECT_EQ(port_state.transmitting, 1);
    // A single write for two puts: the second finds transmitting already set and only queues its
    // byte.
    EXPECT_EQ(ports.records, (std::vector<PortAccessRecord>{{out, 0x37, 0x05}}));

    port_state.transmitting = 0; // the handler drained the ring
    sio_putc(0, 0x43);
    EXPECT_EQ(ports.records.size(), 2u);
}

TEST_F(ChannelZero, GetTakesBytesInOrderAndAnswersMinusOneWhenEmpty)
{
    receive(3);
    EXPECT_EQ(sio_getc(0), 0);
    EXPECT_EQ(sio_getc(0), 1);
    EXPECT_EQ(sio_getc(0), 2);
    EXPECT_EQ(sio_getc(0), -1);
    EXPECT_TRUE(ports.records.empty()); // lines up: nothing to raise
}

TEST_F(ChannelZero, LinesStayDownAboveTheLowMarkAndRiseAtIt)
{
    receive(241);
    port_state.flow_off = 1; // as the handler leaves it above 240
    // Takes 48 bytes, from 241 down to 193, and the lines must not move yet. The next get leaves
    // 192, which is the low mark, and raises them.
    for (int waiting = 241; waiting > 193; --waiting)
        sio_getc(0);
    EXPECT_TRUE(ports.records.empty()) << "lines rose above 192";
    EXPECT_EQ(sio_rx_count(0), 193);
    sio_getc(0);
    EXPECT_EQ(ports.records, (std::vector<PortAccessRecord>{{out, 0x32, 0x27}}));
    EXPECT_EQ(port_state.flow_off, 0);
}

TEST_F(ChannelZero, GetOnAnEmptyRingWithTheLinesDownRaisesThem)
{
    // The level is checked even when no byte was taken. Otherwise a ring emptied with the lines
    // down would leave the other side waiting for good.
    port_state.flow_off = 1;
    EXPECT_EQ(sio_getc(0), -1);
    EXPECT_EQ(ports.records, (std::vector<PortAccessRecord>{{out, 0x32, 0x27}}));
}

TEST_F(ChannelZero, FlowOffDropsTheConfiguredLinesAndFlowOnRaisesBoth)
{
    // Dropping removes the configured lines from 27h; raising writes the full 27h whichever lines
    // were dropped.
    for (auto [lines, command] : {std::pair<uint8_t, uint8_t>{0x20, 0x07}, {0x02, 0x25}, {0x22, 0x05}}) {
        ports.records.clear();
        port_state.flow_lines = lines;
        sio_flow_off();
        sio_flow_on();
        EXPECT_EQ(ports.records, (std::vector<PortAccessRecord>{{out, 0x32, command}, {out, 0x32, 0x27}}));
    }
}

TEST(RingMarks, AreTheHighAndLowMarksOfTheRingSize)
{
    uint8_t storage[256];
    ByteRing ring;
    ring_init(ring, storage, 256);
    EXPECT_EQ(ring_high_mark(ring), 240);
    EXPECT_EQ(ring_low_mark(ring), 192);
    ring_init(ring, storage, 16);
    EXPECT_EQ(ring_high_mark(ring), 15); // at capacity: a ring this small never drops the lines
}

TEST(FlowLines, MapTheFlowByte)
{
    // 2 and 3 choose other lines; 0, 1 and the out-of-range FFh all give 20h.
    EXPECT_EQ(flow_lines_for(0), 0x20);
    EXPECT_EQ(flow_lines_for(1), 0x20);
    EXPECT_EQ(flow_lines_for(2), 0x02);
    EXPECT_EQ(flow_lines_for(3), 0x22);
    EXPECT_EQ(flow_lines_for(0xFF), 0x20);
}

TEST(ChannelDispatch, RefusesBadChannelsAndSpeedsWithoutTouchingAPort)
{
    RecordingPorts ports;
    port_access_install(&ports);
    EXPECT_EQ(sio_getc(5), -1);
    EXPECT_EQ(sio_putc(5, 0x00), -1);
    EXPECT_EQ(sio_getc(-1), -1);

    LinkConfig config = default_link_config;
    // One above the highest index, 10, that channels 1 and 2 accept.
    config.speed_index = 11;
    EXPECT_EQ(sio_open(1, config), -1);
    EXPECT_EQ(sio_set_format(2, 11, 0x4E), -1);
    EXPECT_TRUE(ports.records.empty());
    // This test has no fixture, so it must remove its local recorder itself before that goes out
    // of scope.
    port_access_install(nullptr);
}
} // namespace

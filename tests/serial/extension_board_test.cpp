// The extension board's channels against a recording port layer: the
// switch tables, the exact port sequences of open, set format, close and
// the interrupt handler, the end-of-interrupt rule on the slave 8259A, and
// the main-line operations on the channels' own ports.

#include "support/recording_ports.h"
#include "support/server_globals.h"
#include "serial/channel.h"
#include "serial/extension_board.h"
#include "serial/port_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using enum PortDirection;
using Records = std::vector<PortAccessRecord>;
using Switches = std::vector<RecordingPorts::InterruptSwitch>;

constexpr uint16_t slow_wait = 0xBFDB;

void previous_handler() {}
void other_previous_handler() {}

class ExtensionBoard : public testing::Test {
protected:
    // Both interrupt masks read FFh, all lines masked, so a line that an open unmasks shows as a
    // cleared bit. The board has its own global state, which is reset here as well.
    void SetUp() override
    {
        port_access_install(&ports);
        test_support::reset_server_globals();
        ext_board = ExtBoardState{};
        ports.set_input(0x02, 0xFF);
        ports.set_input(0x0A, 0xFF);
    }
    void TearDown() override { port_access_install(nullptr); }

    LinkConfig config(uint8_t board_byte = 0, uint8_t irq_select = 0, uint16_t speed_index = 8)
    {
        LinkConfig c = default_link_config;
        c.speed_index = speed_index;
        c.tx_buffer = tx_storage;
        c.rx_buffer = rx_storage;
        c.board_byte = board_byte;
        c.irq_select = irq_select;
        return c;
    }

    // Opens channel `channel` (1 or 2) with its switch port reading
    // `setting`, and forgets the open's accesses.
    void open(int16_t channel, uint8_t setting, uint8_t flow_byte = 0)
    {
        // The switch is read from the same port that takes the channel's enables, B0h or B2h while
        // the board byte is 0.
        ports.set_input(channel == 1 ? 0xB0 : 0xB2, setting);
        LinkConfig c = config();
        c.flow_byte = flow_byte;
        ASSERT_EQ(sio_open(channel, c), 0);
        ports.records.clear();
        ports.interrupt_switches.clear();
    }

    RecordingPorts ports;
    uint8_t tx_storage[256];
    uint8_t rx_storage[256];
};

TEST_F(ExtensionBoard, SwitchSettingsSelectTheVectorsOfBothChannels)
{
    struct Case {
        uint8_t setting;
        int16_t channel1, channel2;
    } cases[] = {{0, 0x0B, 0x0B}, {1, 0x0D, -1},   {2, 0x0E, 0x14}, {3, 0x11, 0x15},
                 {4, -1, 0x0D},   {5, 0x14, 0x0E}, {6, 0x15, 0x11}, {7, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(ext_vector_for_switch(0, c.setting), c.channel1) << int(c.setting);
        EXPECT_EQ(ext_vector_for_switch(1, c.setting), c.channel2) << int(c.setting);
    }
}

TEST_F(ExtensionBoard, TheMaskFollowsIrqSelect)
{
    // Only the value 1 narrows the switch to two bits; anything else tested here, even FFh, keeps
    // three.
    EXPECT_EQ(switch_mask_for(0), 7);
    EXPECT_EQ(switch_mask_for(1), 3);
    EXPECT_EQ(switch_mask_for(2), 7);
    EXPECT_EQ(switch_mask_for(0xFF), 7);
}

TEST_F(ExtensionBoard, TwoSwitchBitsOfSevenGiveThree)
{
    // 7 has no vector under the three-bit mask. Under mask 3 it becomes position 3, which is
    // vector 11h for channel 1 and 15h for channel 2.
    ports.set_input(0xB0, 0x07);
    ports.set_input(0xB2, 0x07);
    ASSERT_EQ(sio_open(1, config(0, 1)), 0);
    EXPECT_EQ(ports.vectors[0x11], ext_handler(0));
    EXPECT_EQ(ext_board.switch_mask, 3);
    ASSERT_EQ(sio_open(2, config(0, 1)), 0);
    EXPECT_EQ(ports.vectors[0x15], ext_handler(1));
}

TEST_F(ExtensionBoard, OpenOnASlaveLineMakesTheExactSequence)
{
    // A slave line needs two masks opened: bit 7 of the master for the cascade (FFh to 7Fh) and
    // bit 4 of the slave (FFh to EFh).
    ports.set_input(0xB0, 0x05); // vector 14h: slave line 4
    ports.vectors[0x14] = previous_handler;
    ext_board.channel[0].break_flag = 1;

    ASSERT_EQ(sio_open(1, config()), 0);

    // The switch is read early, so that a position with no vector can be refused before the USART
    // is touched. The rate is 11 minus the speed index, here 11 - 8 = 3, and goes out between the
    // USART reset and the mode. Unlike the built-in port's open, this one makes no wait writes.
    EXPECT_EQ(ports.records, (Records{
                                 {out, 0xD3, 0xF2},
                                 {out, 0xB0, 0x00},
                                 {in, 0xB0, 0x05},
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x40},
                                 {out, 0xD1, 0x03},
                                 {out, 0xB3, 0x4E},
                                 {out, 0xB3, 0x27},
                                 {out, 0xB0, 0x01},
                                 {in, 0x02, 0xFF},
                                 {out, 0x02, 0x7F},
                                 {in, 0x0A, 0xFF},
                                 {out, 0x0A, 0xEF},
                             }));
    // Interrupts go off after the eleventh access, just before the two masks are read and changed,
    // and come back on after the last mask write.
    EXPECT_EQ(ports.interrupt_switches, (Switches{{0, true}, {11, false}, {15, true}}));
    EXPECT_EQ(ports.vectors[0x14], ext_handler(0));
    const ExtChannelState& channel = ext_board.channel[0];
    EXPECT_EQ(channel.saved_vector, &previous_handler);
    EXPECT_EQ(channel.on_slave, 1);
    EXPECT_EQ(channel.flow_lines, 0x20);
    EXPECT_EQ(channel.break_flag, 1) << "open leaves the break flag alone";
    EXPECT_EQ(channel.rx_ring.ring_base, rx_storage);
    EXPECT_EQ(port_state.wait_port, slow_wait) << "chosen again by the open";
}

TEST_F(ExtensionBoard, OpenOnAMasterLineUnmasksThatLineOnly)
{
    ports.set_input(0xB2, 0x04); // channel 2, position 4: vector 0Dh, master line 5
    // AAh already has bit 5 set; the OR spells out which bit must go. AAh without 20h is 8Ah, and
    // the other masked lines stay masked.
    ports.set_input(0x02, 0xAA | 0x20);
    ASSERT_EQ(sio_open(2, config(0, 0, 0)), 0);
    // The last two accesses are the master's mask. A write to the slave's mask at 0Ah would have
    // come after them.
    Records tail(ports.records.end() - 2, ports.records.end());
    EXPECT_EQ(tail, (Records{{in, 0x02, 0xAA}, {out, 0x02, 0x8A}}));
    EXPECT_EQ(ext_board.channel[1].on_slave, 0);
    EXPECT_EQ(ports.records[7], (PortAccessRecord{out, 0xD5, 0x0B})) << "speed index 0: rate 11";
}

TEST_F(ExtensionBoard, PortsCarryTheBoardByte)
{
    // The board byte is the high byte of every board port, so byte 01h moves B2h to 01B2h. The
    // 8259A ports do not move.
    ports.set_input(0x01B2, 0x00);
    ASSERT_EQ(sio_open(2, config(0x01)), 0);
    Records head(ports.records.begin(), ports.records.begin() + 4);
    EXPECT_EQ(head, (Records{{out, 0x01D7, 0xF2}, {out, 0x01B2, 0x00}, {in, 0x01B2, 0x00}, {out, 0x01BB, 0x00}}));
    EXPECT_EQ(ports.records[7], (PortAccessRecord{out, 0x01D5, 0x03}));
    EXPECT_EQ(ext_board.channel[1].board_byte, 0x01);

    ports.records.clear();
    sio_reset_error(2);
    EXPECT_EQ(ports.records, (Records{{out, 0x01BB, 0x37}})) << "later operations use the recorded byte";
}

TEST_F(ExtensionBoard, ASwitchWithNoVectorRefusesTheOpenAndTheClose)
{
    // Position 1 under mask 3 has no vector on channel 2. By the time this is known, the first two
    // writes are done and the mask and wait port are already recorded, so a refused open does
    // leave traces here.
    ports.set_input(0xB2, 0x01);
    ports.vectors[0x0D] = previous_handler;
    ports.bios_word = 0x0001;

    EXPECT_EQ(sio_open(2, config(0, 1)), -1);
    EXPECT_EQ(ports.records, (Records{{out, 0xD7, 0xF2}, {out, 0xB2, 0x00}, {in, 0xB2, 0x01}}));
    EXPECT_EQ(ext_board.switch_mask, 3);
    EXPECT_EQ(port_state.wait_port, 0x5F);
    EXPECT_TRUE(ports.interrupts_enabled);
    // Looks through all vectors, since a handler could have been installed under a wrong number.
    for (InterruptHandler handler : ports.vectors)
        EXPECT_TRUE(handler == nullptr || handler == &previous_handler);

    ports.records.clear();
    // Close works out the vector from the switch again, so it is refused in the same way, before
    // it reaches any interrupt mask.
    EXPECT_EQ(sio_close(2), -1);
    EXPECT_EQ(ports.records, (Records{{out, 0xB2, 0x00}, {in, 0xB2, 0x01}}));
}

TEST_F(ExtensionBoard, SetFormatResetsProgramsAndSetsTheRate)
{
    open(1, 0x00);
    EXPECT_EQ(sio_set_format(1, 10, 0xFF), 0);
    // The rate comes last here, after the command: 11 - 10 = 1. The mode FFh becomes FEh, as on
    // the built-in port, because the clock factor is fixed.
    EXPECT_EQ(ports.records, (Records{
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x00},
                                 {out, 0xB3, 0x40},
                                 {out, 0xB3, 0xFE},
                                 {out, 0xB3, 0x27},
                                 {out, 0xD1, 0x01},
                             }));
    EXPECT_TRUE(ports.interrupt_switches.empty());
}

TEST_F(ExtensionBoard, CloseOnAMasterLineMasksItThroughTheWaitPort)
{
    ports.vectors[0x0B] = previous_handler;
    open(1, 0x00);
    ports.set_input(0x02, 0x00);
    EXPECT_EQ(sio_close(1), 0);
    EXPECT_EQ(ports.records,
              (Records{{out, 0xB0, 0x00}, {in, 0xB0, 0x00}, {in, 0x02, 0x00}, {out, slow_wait, 0x08}, {out, 0x02, 0x08}}));
    EXPECT_EQ(ports.interrupt_switches, (Switches{{2, false}, {5, true}}));
    EXPECT_EQ(ports.vectors[0x0B], &previous_handler);
}

TEST_F(ExtensionBoard, CloseOnASlaveLineMasksTheSlaveLineAndLeavesTheCascadeOpen)
{
    open(2, 0x03); // vector 15h: slave line 5
    ports.set_input(0x0A, 0x00);
    EXPECT_EQ(sio_close(2), 0);
    EXPECT_EQ(ports.records,
              (Records{{out, 0xB2, 0x00}, {in, 0xB2, 0x03}, {in, 0x0A, 0x00}, {out, slow_wait, 0x20}, {out, 0x0A, 0x20}}));
}

TEST_F(ExtensionBoard, CloseFindsTheVectorFromTheSwitchUnderTheLastMask)
{
    open(1, 0x05); // vector 14h under mask 7
    // 0Dh under mask 7 is still 5, so close finds vector 14h. The vector had been null before the
    // open, and null is what comes back.
    ports.set_input(0xB0, 0x0D); // bit 3 is not a switch bit
    EXPECT_EQ(sio_close(1), 0);
    EXPECT_EQ(ports.vectors[0x14], nullptr);
}

TEST_F(ExtensionBoard, ClosingChannel2PutsBackTheHandlerChannel2Saved)
{
    ports.vectors[0x0B] = previous_handler;
    // Both channels share a vector, so channel 2, opened second, saves channel 1's handler as its
    // previous one. Closing in reverse order unwinds the chain step by step.
    open(1, 0x00); // both channels on vector 0Bh
    open(2, 0x00);
    EXPECT_EQ(ext_board.channel[1].saved_vector, ext_handler(0));
    EXPECT_EQ(sio_close(2), 0);
    EXPECT_EQ(ports.vectors[0x0B], ext_handler(0));
    EXPECT_EQ(sio_close(1), 0);
    EXPECT_EQ(ports.vectors[0x0B], &previous_handler);

    // Now channel 2 is alone on another vector and must restore what it saved in this open, not
    // what it held from the last.
    ports.vectors[0x0D] = other_previous_handler;
    open(2, 0x04);
    EXPECT_EQ(sio_close(2), 0);
    EXPECT_EQ(ports.vectors[0x0D], &other_previous_handler);
}

// The interrupt handler.

TEST_F(ExtensionBoard, HandlerOnAMasterLineReceivesAndEndsTheInterrupt)
{
    open(1, 0x00);
    ports.queue_inputs(0xB3, {0x02, 0x00});
    ports.queue_inputs(0xB1, {0x9C});
    ext_handler(0)();
    // The enables are written whole, 00h and then 01h, with no read before them, since reading B0h
    // would give the switch and not the enables.
    EXPECT_EQ(ports.records, (Records{
                                 {out, 0xB0, 0x00},
                                 {in, 0xB3, 0x02},
                                 {in, 0xB1, 0x9C},
                                 {in, 0xB3, 0x00},
                                 {out, 0xB0, 0x01},
                                 {out, 0x00, 0x20},
                             }));
    EXPECT_EQ(sio_getc(1), 0x9C);
}

TEST_F(ExtensionBoard, HandlerOnASlaveLineEndsTheMastersInterruptOnlyWhenNoSlaveLineIsInService)
{
    open(1, 0x05);
    // The slave gets its end of interrupt first. 0Bh then makes port 08h show the lines in
    // service; 00h means none is left, so the master may be told too.
    ports.queue_inputs(0x08, {0x00});
    ext_handler(0)();
    EXPECT_EQ(ports.records, (Records{
                                 {out, 0xB0, 0x00},
                                 {in, 0xB3, 0x00},
                                 {out, 0xB0, 0x01},
                                 {out, 0x08, 0x20},
                                 {out, 0x08, 0x0B},
                                 {in, 0x08, 0x00},
                                 {out, 0x00, 0x20},
                             }));

    ports.records.clear();
    ports.queue_inputs(0x08, {0x02}); // another slave line in service
    ext_handler(0)();
    EXPECT_EQ(ports.records.back(), (PortAccessRecord{in, 0x08, 0x02}));
}

TEST_F(ExtensionBoard, HandlerFeedsTheTransmitterAndWritesTheEnablesWhole)
{
    open(2, 0x00);
    sio_putc(2, 0x31);
    sio_putc(2, 0x32);
    EXPECT_EQ(ports.records, (Records{{out, 0xB2, 0x05}})) << "starting the transmitter";
    ports.records.clear();

    // Each interrupt reads the status twice, for receive and for transmit. The first finds the
    // transmitter busy and keeps 05h on, the second sends 31h with one byte left, and the third
    // sends 32h, finds the ring empty and writes 01h.
    ports.queue_inputs(0xBB, {0x00, 0x00}); // not ready
    ext_handler(1)();
    ports.queue_inputs(0xBB, {0x00, 0x01});
    ext_handler(1)();
    ports.queue_inputs(0xBB, {0x00, 0x01});
    ext_handler(1)();
    EXPECT_EQ(ports.records, (Records{
                                 {out, 0xB2, 0x00}, {in, 0xBB, 0x00}, {in, 0xBB, 0x00}, {out, 0xB2, 0x05}, {out, 0x00, 0x20},
                                 {out, 0xB2, 0x00}, {in, 0xBB, 0x00}, {in, 0xBB, 0x01}, {out, 0xB9, 0x31}, {out, 0xB2, 0x05},
                                 {out, 0x00, 0x20}, {out, 0xB2, 0x00}, {in, 0xBB, 0x00}, {in, 0xBB, 0x01}, {out, 0xB9, 0x32},
                                 {out, 0xB2, 0x01}, {out, 0x00, 0x20},
                             }));
    EXPECT_EQ(ext_board.channel[1].transmitting, 0);
    EXPECT_EQ(sio_tx_count(2), 0);
}

TEST_F(ExtensionBoard, HandlerDropsTheFlowLinesAboveTheHighMarkAndGetRaisesThem)
{
    for (auto [flow_byte, command] : {std::pair<uint8_t, uint8_t>{0, 0x07}, {2, 0x25}, {3, 0x05}}) {
        ext_board = ExtBoardState{};
        open(1, 0x00, flow_byte);
        // The 241st byte is the first above the mark of 240, so its interrupt is the one that ends
        // with the drop command ahead of the enables.
        for (int i = 0; i < 241; ++i) {
            ports.queue_inputs(0xB3, {0x02, 0x00});
            ext_handler(0)();
        }
        Records tail(ports.records.end() - 3, ports.records.end());
        EXPECT_EQ(tail, (Records{{out, 0xB3, command}, {out, 0xB0, 0x01}, {out, 0x00, 0x20}}));
        EXPECT_EQ(ext_board.channel[0].flow_off, 1);

        ports.records.clear();
        // Takes 49 bytes, 241 down to 192. The single record shows that the lines rise once, at
        // the mark.
        while (sio_rx_count(1) > 192)
            sio_getc(1);
        EXPECT_EQ(ports.records, (Records{{out, 0xB3, 0x27}}));
        EXPECT_EQ(ext_board.channel[0].flow_off, 0);
    }
}

TEST_F(ExtensionBoard, HandlerKeepsTwoHundredFiftyFiveBytesOfAFullRing)
{
    open(1, 0x00);
    // The same limit as on the built-in port: one place stays free, and the last byte is dropped.
    for (int i = 0; i < 256; ++i) {
        ports.queue_inputs(0xB3, {0x02, 0x00});
        ports.queue_inputs(0xB1, {static_cast<uint8_t>(i)});
        ext_handler(0)();
    }
    EXPECT_EQ(sio_rx_count(1), 255);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(sio_getc(1), i);
}

TEST_F(ExtensionBoard, HandlerSetsTheBreakFlagAndErrorResetClearsIt)
{
    open(2, 0x00, 0);
    ports.queue_inputs(0xBB, {0x02, 0x40});
    ext_handler(1)();
    EXPECT_EQ(sio_break_seen(2), 1);
    EXPECT_EQ(sio_break_seen(1), 0) << "each channel has its own flag";

    ports.records.clear();
    ext_board.channel[1].flow_off = 1;
    sio_reset_error(2);
    EXPECT_EQ(ports.records, (Records{{out, 0xBB, 0x17}}));
    EXPECT_EQ(sio_break_seen(2), 0);
}

// Status and break.

TEST_F(ExtensionBoard, StatusIsTheUsartStatusOverTheSwitchPort)
{
    open(1, 0x00);
    ports.set_input(0xB3, 0x85);
    ports.set_input(0xB0, 0xE3);
    // The low byte is the raw switch port, with no mask applied: E3h comes through whole.
    EXPECT_EQ(sio_status(1), 0x85E3);
    EXPECT_EQ(ports.records, (Records{{in, 0xB3, 0x85}, {out, slow_wait, 0x85}, {in, 0xB0, 0xE3}}));
}

TEST_F(ExtensionBoard, SendBreakHoldsTheBreakOnTheChannelsCommandPort)
{
    // Flow byte 3 drops both lines, leaving 05h; bit 3 added for the break makes 0Dh.
    open(2, 0x00, 3);
    ext_board.channel[1].flow_off = 1;
    sio_send_break(2);
    ASSERT_EQ(ports.records.size(), 180002u);
    EXPECT_EQ(ports.records.front(), (PortAccessRecord{out, 0xBB, 0x0D}));
    EXPECT_EQ(ports.records[1], (PortAccessRecord{out, slow_wait, 0x0D}));
    // The last of the 180000 wait writes; the end command follows it.
    EXPECT_EQ(ports.records[180000], (PortAccessRecord{out, slow_wait, 0x0D}));
    EXPECT_EQ(ports.records.back(), (PortAccessRecord{out, 0xBB, 0x05}));
}

TEST_F(ExtensionBoard, RefusedSpeedsTouchNoPort)
{
    // The limit is checked before any port is used. The built-in port has to read 42h first, since
    // its limit depends on the clock.
    EXPECT_EQ(sio_open(2, config(0, 0, 11)), -1);
    EXPECT_EQ(sio_set_format(1, 11, 0x4E), -1);
    EXPECT_TRUE(ports.records.empty());
    open(1, 0x00);
    EXPECT_EQ(sio_set_format(1, -1, 0x4E), 0);
    EXPECT_EQ(ports.records.back(), (PortAccessRecord{out, 0xD1, 0x0C})) << "11 - (-1): opaque to the board";
}
} // namespace

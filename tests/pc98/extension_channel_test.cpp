// The extension board's channels on the emulated machine, wired to a line
// as channel 0 is: through the board's USART, its interrupt-enable register,
// the switch-selected 8259A line (slave or master) and ext_isr.

#include "fake_line_end.h"

#include "platform/host/idle_wait.h"
#include "platform/pc98/pc98_machine.h"
#include "serial/channel.h"
#include "serial/extension_board.h"
#include "serial/port_state.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct ChannelCase {
    int16_t channel;
    uint8_t switch_setting;
    uint8_t vector;
    bool on_slave;
};

// Gives each wiring a fresh machine. SetUp resets the driver's globals before it installs the port
// access, and TearDown takes the line off before it removes that access; opening and closing the
// channel is left to the tests.
class ExtensionChannel : public testing::TestWithParam<ChannelCase> {
protected:
    void SetUp() override
    {
        test_support::reset_server_globals();
        ext_board = ExtBoardState{};
        port_access_install(&machine);
        machine.attach_line(usart(), &line);
        config.tx_buffer = tx_storage;
        config.rx_buffer = rx_storage;
        // Must equal the board byte in settings(), since the board's ports answer under that high
        // byte alone.
        config.board_byte = 0x01;
    }
    void TearDown() override
    {
        machine.detach_lines();
        port_access_install(nullptr);
    }

    static Pc98Settings settings()
    {
        Pc98Settings s;
        s.board_byte = 0x01;
        // The settings count extension channels from 0, so channel 1 has entry 0, as in
        // `ext_board.channel`. The machine's usart() counts the built-in port as 0 and so takes
        // the channel number unchanged.
        s.switch_setting[GetParam().channel - 1] = GetParam().switch_setting;
        return s;
    }
    unsigned usart() const { return static_cast<unsigned>(GetParam().channel); }
    int16_t channel() const { return GetParam().channel; }

    std::vector<uint8_t> receive(size_t count)
    {
        std::vector<uint8_t> got;
        // Emptying the ring lets RTS come back on, so a later poll can bring more. Three empty
        // polls in a row give up, and the caller then sees a short vector instead of a hang.
        for (int quiet = 0; got.size() < count && quiet < 3;) {
            idle_poll_now();
            if (sio_rx_count(channel()) == 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            while (sio_rx_count(channel()) > 0)
                got.push_back(static_cast<uint8_t>(sio_getc(channel())));
        }
        return got;
    }

    // Declared before the machine and so destroyed after it, because the machine is given a
    // pointer to this line.
    FakeLineEnd line;
    Pc98Machine machine{settings()};
    LinkConfig config = default_link_config;
    uint8_t tx_storage[256];
    uint8_t rx_storage[256];
};

TEST_P(ExtensionChannel, OpensOnTheSwitchesLineAndSetsTheFrameFromTheRate)
{
    ASSERT_EQ(sio_open(channel(), config), 0);
    EXPECT_EQ(machine.get_vector(GetParam().vector), ext_handler(usart() - 1));
    EXPECT_EQ(ext_board.channel[usart() - 1].on_slave, GetParam().on_slave ? 1 : 0);
    ASSERT_FALSE(line.frames.empty());
    EXPECT_EQ(line.frames.back(), (LineFrame{19200, 8, Parity::none, StopBits::one}));
    EXPECT_EQ(line.controls.back(), (ModemControl{.rts = true, .dtr = true}));

    // The rate doubles with the index: 75 * 2^10 = 76800 here, and 75 for index 0 below.
    EXPECT_EQ(sio_set_format(channel(), 10, 0x4E), 0);
    EXPECT_EQ(line.frames.back().bits_per_second, 76800u);
    EXPECT_EQ(sio_set_format(channel(), 0, 0xFA), 0);
    EXPECT_EQ(line.frames.back(), (LineFrame{75, 7, Parity::even, StopBits::two}));
    EXPECT_EQ(sio_close(channel()), 0);
    EXPECT_EQ(machine.get_vector(GetParam().vector), nullptr);
}

TEST_P(ExtensionChannel, EveryByteValueCrossesBothWaysAndFlowControlLosesNothing)
{
    ASSERT_EQ(sio_open(channel(), config), 0);
    std::vector<uint8_t> all(600);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    line.incoming.assign(all.begin(), all.end());

    idle_poll_now();
    // The ring takes 241 of the 600 bytes before RTS goes off. The other 359 must survive, in
    // order, until receive() makes room.
    EXPECT_EQ(sio_rx_count(channel()), 241);
    EXPECT_FALSE(machine.usart(usart()).rts());
    EXPECT_EQ(receive(600), all);
    EXPECT_EQ(machine.master_pic().in_service_register(), 0) << "every interrupt was ended";
    EXPECT_EQ(machine.slave_pic().in_service_register(), 0);

    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(sio_putc(channel(), all[i]), 0);
    EXPECT_EQ(sio_tx_count(channel()), 0);
    EXPECT_EQ(line.sent(), std::vector<uint8_t>(all.begin(), all.begin() + 256));
    EXPECT_EQ(sio_close(channel()), 0);
}

TEST_P(ExtensionChannel, StatusBreakAndModemLines)
{
    ASSERT_EQ(sio_open(channel(), config), 0);
    line.status = {.cts = false, .dsr = false, .dcd = true};
    idle_poll_now();
    // The low bits carry the switch setting: with setting 5 the word is 0x0540 | 0x80 | 5 =
    // 0x05C5.
    EXPECT_EQ(sio_status(channel()), 0x0540 | 0x80 | GetParam().switch_setting);

    sio_send_break(channel());
    EXPECT_EQ(line.breaks, (std::vector<bool>{false, true, false}));
    machine.push_received_break(usart());
    EXPECT_EQ(sio_break_seen(channel()), 1);
    EXPECT_EQ(sio_close(channel()), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, ExtensionChannel,
                         testing::Values(ChannelCase{1, 5, 0x14, true},   // slave line 4
                                         ChannelCase{1, 0, 0x0B, false},  // master line 3
                                         ChannelCase{2, 3, 0x15, true},   // slave line 5
                                         ChannelCase{2, 5, 0x0E, false}), // master line 6
                         [](const testing::TestParamInfo<ChannelCase>& info) {
                             return "channel" + std::to_string(info.param.channel) + "_switch" +
                                    std::to_string(info.param.switch_setting);
                         });

TEST(ExtensionChannels, BothChannelsOnOneSlaveWorkSideBySide)
{
    // There is no fixture here, so the test resets the driver's state and later detaches the lines
    // itself.
    port_state = PortState{};
    ext_board = ExtBoardState{};
    Pc98Settings settings;
    settings.switch_setting[0] = 5; // channel 1: slave line 4
    settings.switch_setting[1] = 3; // channel 2: slave line 5
    FakeLineEnd line1, line2;
    Pc98Machine machine(settings);
    port_access_install(&machine);
    machine.attach_line(1, &line1);
    machine.attach_line(2, &line2);
    static uint8_t storage[4][256];
    LinkConfig config1 = default_link_config, config2 = default_link_config;
    config1.tx_buffer = storage[0];
    config1.rx_buffer = storage[1];
    config2.tx_buffer = storage[2];
    config2.rx_buffer = storage[3];
    ASSERT_EQ(sio_open(1, config1), 0);
    ASSERT_EQ(sio_open(2, config2), 0);

    line1.incoming = {0x10, 0x11, 0x12};
    line2.incoming = {0x20, 0x21};
    idle_poll_now();
    EXPECT_EQ(sio_rx_count(1), 3);
    EXPECT_EQ(sio_rx_count(2), 2);
    EXPECT_EQ(sio_getc(2), 0x20);
    EXPECT_EQ(sio_getc(1), 0x10);
    EXPECT_EQ(machine.master_pic().in_service_register(), 0);

    EXPECT_EQ(sio_close(2), 0);
    EXPECT_EQ(machine.master_pic().mask_register() & 0x80, 0) << "the cascade stays open for channel 1";
    line1.incoming = {0x13};
    idle_poll_now();
    // 0x11 and 0x12 are left from the first batch and 0x13 makes three. If closing channel 2 had
    // masked the cascade, the count would stay at 2.
    EXPECT_EQ(sio_rx_count(1), 3);
    EXPECT_EQ(sio_close(1), 0);
    machine.detach_lines();
    port_access_install(nullptr);
}
} // namespace

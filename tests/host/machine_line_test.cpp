// Channel 0 of the serial driver on the emulated PC-9801, its USART wired
// to a real pseudo-terminal line: bytes cross through the interrupt handler
// and the rings as they do when the server runs, the flow line follows the
// receive ring, and the format the driver sets reaches the pty.
//
// This file reads the kernel's termios2 and so must not see <termios.h>.

#include "support/channel_receive.h"
#include "support/host_backends.h"
#include "line_test_support.h"

#include "platform/host/idle_wait.h"
#include "platform/host/pty_line.h"
#include "platform/pc98/pc98_machine.h"
#include "serial/channel.h"
#include "serial/link_config.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <memory>

namespace {
using namespace line_test;

// The receive ring's marks for 256 bytes: flow off above 240, on at 192.
constexpr uint16_t flow_off_count = 241;
constexpr uint16_t flow_on_count = 192;

class MachineOnPty : public testing::Test {
protected:
    void SetUp() override
    {
        Failure failure;
        line = PtyLine::open(failure);
        ASSERT_TRUE(line) << failure_message(failure);
        port_access_install(&machine);
        machine.attach_line(Pc98Machine::builtin_usart, line.get());
        ASSERT_EQ(sio_open(0, default_link_config), 0);
        opened = true;
        client = ::open(line->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(client, 0);
    }
    void TearDown() override
    {
        if (opened) {
            EXPECT_EQ(sio_close(0), 0);
        }
        machine.detach_lines();
        port_access_install(nullptr);
        if (client >= 0)
            ::close(client);
    }

    bool rts() const { return machine.usart(Pc98Machine::builtin_usart).rts(); }

    // Takes `count` bytes from the receive ring, letting the idle wait run
    // whenever the ring is empty.
    std::vector<uint8_t> receive(size_t count) { return test_support::receive_from_channel(count, rounds); }

    // Puts every byte through sio_putc and runs the idle wait until all
    // have left for the host.
    void send(const std::vector<uint8_t>& bytes)
    {
        size_t put = 0;
        for (int round = 0; round < rounds && put < bytes.size(); ++round) {
            while (put < bytes.size() && sio_putc(0, bytes[put]) == 0)
                ++put;
            idle_poll_now();
        }
        ASSERT_EQ(put, bytes.size());
        for (int round = 0; round < rounds && (sio_tx_count(0) != 0 || line->output_pending()); ++round)
            idle_wait(-1, 100);
        EXPECT_EQ(sio_tx_count(0), 0);
    }

    termios2 pty_settings()
    {
        termios2 settings{};
        EXPECT_EQ(::ioctl(client, TCGETS2, &settings), 0);
        return settings;
    }

    Pc98Machine machine;
    std::unique_ptr<PtyLine> line;
    bool opened = false;
    int client = -1;
};

TEST_F(MachineOnPty, AByteFromThePtyReachesTheReceiveRingWhenTheIdleWaitRuns)
{
    ASSERT_TRUE(write_to_fd(client, {0xA5}));
    EXPECT_EQ(sio_rx_count(0), 0) << "delivered before any wait";
    for (int round = 0; round < rounds && sio_rx_count(0) == 0; ++round)
        idle_wait(-1, 100);
    EXPECT_EQ(sio_rx_count(0), 1);
    EXPECT_EQ(sio_getc(0), 0xA5);
    EXPECT_EQ(sio_getc(0), -1);
}

TEST_F(MachineOnPty, AllByteValuesCrossBothWaysUnchanged)
{
    const std::vector<uint8_t> bytes = all_byte_values();
    ASSERT_TRUE(write_to_fd(client, bytes));
    EXPECT_EQ(receive(bytes.size()), bytes);

    send(bytes);
    EXPECT_EQ(read_from_fd(client, bytes.size()), bytes);
}

TEST_F(MachineOnPty, FlowLineDropsAtTheHighMarkAndRisesAtTheLowMarkWithNoByteLost)
{
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_TRUE(rts());
    ASSERT_TRUE(write_to_fd(client, bytes));

    for (int round = 0; round < rounds && sio_rx_count(0) < flow_off_count; ++round)
        idle_wait(-1, 100);
    ASSERT_EQ(sio_rx_count(0), flow_off_count);
    EXPECT_FALSE(rts());
    // With the line down nothing more is delivered: the rest waits in the host.
    for (int i = 0; i < 5; ++i)
        idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), flow_off_count);
    EXPECT_FALSE(rts());

    // Down until sio_getc leaves no more than the low mark waiting.
    std::vector<uint8_t> received;
    while (sio_rx_count(0) > flow_on_count + 1) {
        received.push_back(static_cast<uint8_t>(sio_getc(0)));
        ASSERT_FALSE(rts()) << "raised with " << sio_rx_count(0) << " waiting";
    }
    machine.set_recording(Pc98Machine::Recording::on);
    received.push_back(static_cast<uint8_t>(sio_getc(0))); // leaves 192
    machine.set_recording(Pc98Machine::Recording::off);
    // The first thing it does is raise the lines (27h to the command port);
    // the bytes that waited in the host then flow again at once.
    ASSERT_FALSE(machine.recorded_accesses().empty());
    EXPECT_EQ(machine.recorded_accesses().front(), (PortAccessRecord{PortDirection::out, 0x32, 0x27}));

    std::vector<uint8_t> rest = receive(bytes.size() - received.size());
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(rts());
    EXPECT_EQ(sio_rx_count(0), 0);
}

TEST_F(MachineOnPty, SpeedAndFrameSetByTheDriverReachThePty)
{
    SKIP_WITHOUT_LINUX("speeds termios has no constant for (termios2 with BOTHER)");
    termios2 opened_with = pty_settings();
    EXPECT_EQ(opened_with.c_ospeed, 19200u) << "the default link";
    EXPECT_FALSE(opened_with.c_cflag & CSTOPB);

    struct Case {
        int16_t speed_index;
        uint8_t mode_byte;
        uint32_t bits_per_second;
        bool two_stop_bits;
        bool odd_parity;
    } cases[] = {
        {10, 0x4E, 76800, false, false}, // 8N1 at 76,800: through termios2
        {7, 0xFE, 9600, true, false},    // 8E2
        {4, 0x5A, 1200, false, true},    // 7O1
        {9, 0x8E, 38400, true, false},   // 8N1.5, which the host sets as two
        {8, 0x4E, 19200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits_per_second);
        ASSERT_EQ(sio_set_format(0, c.speed_index, c.mode_byte), 0);
        idle_poll_now();
        termios2 kept = pty_settings();
        EXPECT_EQ(kept.c_ospeed, c.bits_per_second);
        EXPECT_EQ((kept.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ((kept.c_cflag & PARODD) != 0, c.odd_parity);
        EXPECT_EQ(kept.c_lflag & (ICANON | ECHO | ISIG), 0u);
    }

    // The line still carries every byte at the new settings.
    const std::vector<uint8_t> bytes = all_byte_values();
    send(bytes);
    EXPECT_EQ(read_from_fd(client, bytes.size()), bytes);
}
} // namespace

// Speed and frame that the machine sets reach the device, read back the way
// the kernel holds them (termios2, which also shows speeds that termios has
// no constant for). A pseudo-terminal keeps the speed, the stop bits and
// the odd-parity flag; it always passes eight bits without parity.
//
// This file reads the kernel's termios2 and so must not see <termios.h>.

#include "support/host_backends.h"
#include "line_test_support.h"

#include "platform/host/line_address.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace {
using namespace line_test;

termios2 kernel_settings(int fd)
{
    termios2 settings{};
    EXPECT_EQ(::ioctl(fd, TCGETS2, &settings), 0);
    return settings;
}

struct FrameCase {
    LineFrame frame;
    bool two_stop_bits;
    bool odd_parity;
};

const FrameCase frame_cases[] = {
    {{300, 8, Parity::none, StopBits::one}, false, false},
    {{1200, 7, Parity::even, StopBits::one}, false, false},
    {{9600, 7, Parity::odd, StopBits::two}, true, true},
    {{19200, 8, Parity::none, StopBits::one}, false, false},
    {{38400, 5, Parity::odd, StopBits::one_and_half}, true, true},
    {{57600, 6, Parity::even, StopBits::two}, true, false},
    {{76800, 8, Parity::none, StopBits::one}, false, false}, // through termios2
    {{76800, 7, Parity::odd, StopBits::two}, true, true},
    {{31250, 8, Parity::none, StopBits::one}, false, false}, // any other speed of its own
};

void expect_frame(int fd, const FrameCase& c)
{
    termios2 kept = kernel_settings(fd);
    EXPECT_EQ(kept.c_ospeed, c.frame.bits_per_second);
    EXPECT_EQ(kept.c_ispeed, c.frame.bits_per_second);
    EXPECT_EQ((kept.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ((kept.c_cflag & PARODD) != 0, c.odd_parity);
    // Raw mode survives a change of frame.
    EXPECT_EQ(kept.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(kept.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(kept.c_oflag & OPOST, 0u);
}

TEST(LineSpeed, PtyLineSetsSpeedAndFrameOnTheSlave)
{
    SKIP_WITHOUT_LINUX("speeds termios has no constant for (termios2 with BOTHER)");
    Failure failure;
    OpenedLine opened = open_line("pty", LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    int client = ::open(opened.announce.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(client, 0);
    for (const FrameCase& c : frame_cases) {
        SCOPED_TRACE(c.frame.bits_per_second);
        opened.line->set_frame(c.frame);
        expect_frame(client, c);
    }
    ::close(client);
}

TEST(LineSpeed, DeviceLineSetsSpeedAndFrameOnTheDevice)
{
    SKIP_WITHOUT_LINUX("speeds termios has no constant for (termios2 with BOTHER)");
    PtyPair far_end;
    ASSERT_TRUE(far_end.ok());
    Failure failure;
    OpenedLine opened = open_line(far_end.slave_path, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    for (const FrameCase& c : frame_cases) {
        SCOPED_TRACE(c.frame.bits_per_second);
        opened.line->set_frame(c.frame);
        expect_frame(far_end.master, c); // the master reports the slave's settings
    }
}

TEST(LineSpeed, BytesStillCrossAtSeventySixThousandEightHundred)
{
    PtyPair far_end;
    ASSERT_TRUE(far_end.ok());
    Failure failure;
    OpenedLine opened = open_line(far_end.slave_path, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    opened.line->set_frame({76800, 8, Parity::none, StopBits::one});
    const std::vector<uint8_t> bytes = all_byte_values();
    send_to_line(*opened.line, bytes);
    EXPECT_EQ(read_from_fd(far_end.master, bytes.size()), bytes);
    ASSERT_TRUE(write_to_fd(far_end.master, bytes));
    EXPECT_EQ(read_from_line(*opened.line, bytes.size()), bytes);
}
} // namespace

// A terminal named by its path (--line=PATH), on the slave of a
// pseudo-terminal whose master the test holds as the emulator would. No
// test here touches a real serial device.

#include "line_test_support.h"

#include "platform/host/device_line.h"
#include "platform/host/line_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
using namespace line_test;

class DeviceLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(far_end->ok()); }

    std::unique_ptr<DeviceLine> open(FlowControl flow = FlowControl::none, int retry_interval_ms = DeviceLine::default_retry_interval_ms)
    {
        std::string reason;
        std::unique_ptr<DeviceLine> line = DeviceLine::open(far_end->slave_path, flow, reason, retry_interval_ms);
        EXPECT_TRUE(line) << reason;
        return line;
    }
    // The settings of the slave, read through the master.
    termios settings() const
    {
        termios current{};
        EXPECT_EQ(::tcgetattr(far_end->master, &current), 0);
        return current;
    }

    std::unique_ptr<PtyPair> far_end = std::make_unique<PtyPair>();
};

TEST_F(DeviceLineTest, OpensRawAndPutsTheOriginalSettingsBackAtClose)
{
    const termios before = settings();
    ASSERT_TRUE(before.c_lflag & ICANON) << "a new pseudo-terminal starts cooked";
    {
        std::unique_ptr<DeviceLine> line = open();
        ASSERT_TRUE(line);
        termios raw = settings();
        EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IGNBRK), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 0);
        line->set_frame({4800, 8, Parity::none, StopBits::two});
    }
    const termios after = settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST_F(DeviceLineTest, HardwareFlowControlIsTheKernelsOrOff)
{
    struct Case {
        FlowControl flow;
        bool crtscts;
    } cases[] = {{FlowControl::rts_cts, true}, {FlowControl::none, false}};
    for (const Case& c : cases) {
        std::unique_ptr<DeviceLine> line = open(c.flow);
        ASSERT_TRUE(line);
        EXPECT_EQ((settings().c_cflag & CRTSCTS) != 0, c.crtscts);
        // A pseudo-terminal has no modem lines: asked and ignored.
        line->set_modem_control({true, true});
        line->set_modem_control({false, true});
        line->set_break(true);
        line->set_break(false);
        ModemStatus status = line->modem_status();
        EXPECT_TRUE(status.cts && status.dsr && status.dcd);
        EXPECT_TRUE(line->connected());
    }
}

TEST_F(DeviceLineTest, AllByteValuesCrossBothWaysUnchanged)
{
    std::unique_ptr<DeviceLine> line = open(FlowControl::rts_cts);
    ASSERT_TRUE(line);
    const std::vector<uint8_t> bytes = all_byte_values();

    send_to_line(*line, bytes);
    EXPECT_EQ(read_from_fd(far_end->master, bytes.size()), bytes);

    ASSERT_TRUE(write_to_fd(far_end->master, bytes));
    EXPECT_EQ(read_from_line(*line, bytes.size()), bytes);
}

TEST_F(DeviceLineTest, WritesWaitForOneFlush)
{
    std::unique_ptr<DeviceLine> line = open();
    ASSERT_TRUE(line);
    std::vector<uint8_t> block(131);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(255 - i);
        ASSERT_EQ(line->write(&block[i], 1), 1u);
    }
    EXPECT_FALSE(readable_now(far_end->master));
    EXPECT_TRUE(line->output_pending());
    line->flush();
    EXPECT_FALSE(line->output_pending());
    EXPECT_EQ(read_from_fd(far_end->master, block.size()), block);
}

// A new pseudo-terminal with the path of the one that was closed, as an
// emulator that is started again gets: the lowest free number. Null when
// another process took that number first.
std::unique_ptr<PtyPair> pty_with_path(const std::string& path)
{
    std::vector<std::unique_ptr<PtyPair>> others;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto candidate = std::make_unique<PtyPair>();
        if (!candidate->ok())
            return nullptr;
        if (candidate->slave_path == path)
            return candidate;
        others.push_back(std::move(candidate));
    }
    return nullptr;
}

TEST_F(DeviceLineTest, HangUpStopsTheWaitAndTheLineComesBackWithItsSettings)
{
    std::unique_ptr<DeviceLine> line = open(FlowControl::none, 0);
    ASSERT_TRUE(line);
    line->set_frame({2400, 8, Parity::none, StopBits::two});
    const std::string path = far_end->slave_path;

    far_end->close_master();
    pump(*line);
    EXPECT_FALSE(line->connected());
    EXPECT_FALSE(line->problem().empty());

    // Gone: nothing to wait on but the retry, so the idle wait sleeps.
    std::vector<pollfd> descriptors;
    line->add_poll_descriptors(descriptors);
    EXPECT_TRUE(descriptors.empty());
    EXPECT_GE(line->retry_timeout_ms(), 0);
    // Bytes sent meanwhile are dropped, not left waiting.
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>("lost"), 4), 4u);
    EXPECT_FALSE(line->output_pending());
    for (int i = 0; i < 3; ++i)
        pump(*line, 0); // retries fail while the device is missing
    EXPECT_FALSE(line->connected());

    far_end = pty_with_path(path);
    if (!far_end)
        GTEST_SKIP() << "another process took " << path;
    for (int round = 0; round < rounds && !line->connected(); ++round)
        pump(*line);
    ASSERT_TRUE(line->connected()) << line->problem();

    termios back = settings();
    EXPECT_EQ(::cfgetospeed(&back), static_cast<speed_t>(B2400));
    EXPECT_TRUE(back.c_cflag & CSTOPB);
    EXPECT_EQ(back.c_lflag & (ICANON | ECHO | ISIG), 0u);
    send_to_line(*line, {0x42});
    EXPECT_EQ(read_from_fd(far_end->master, 1), std::vector<uint8_t>{0x42});
    ASSERT_TRUE(write_to_fd(far_end->master, {0x43}));
    std::vector<uint8_t> received = read_from_line(*line, 1);
    EXPECT_EQ(received, std::vector<uint8_t>{0x43});
}

TEST_F(DeviceLineTest, RetriesAboutOnceASecondByDefault)
{
    std::unique_ptr<DeviceLine> line = open();
    ASSERT_TRUE(line);
    far_end->close_master();
    pump(*line);
    ASSERT_FALSE(line->connected());
    EXPECT_GE(line->retry_timeout_ms(), 0);
    EXPECT_LE(line->retry_timeout_ms(), 1000);
    // Polls before the retry is due change nothing and wait on nothing.
    for (int i = 0; i < 5; ++i) {
        line->after_poll(nullptr, 0);
        std::vector<pollfd> descriptors;
        line->add_poll_descriptors(descriptors);
        EXPECT_TRUE(descriptors.empty());
    }
}

TEST(DeviceLineOpen, ReasonsSayWhy)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kob-line-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const std::string dir = name.data();
    const std::string plain_file = dir + "/file";
    FILE* file = std::fopen(plain_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    struct Case {
        std::string path;
        std::string reason_contains;
    } cases[] = {
        {dir + "/missing", std::strerror(ENOENT)},
        {plain_file, "not a terminal"},
    };
    for (const Case& c : cases) {
        std::string reason;
        OpenedLine opened = open_line(c.path, LineOptions{}, reason);
        EXPECT_FALSE(opened.line) << c.path;
        EXPECT_TRUE(opened.announce.empty());
        EXPECT_NE(reason.find(c.reason_contains), std::string::npos) << c.path << ": " << reason;
    }
    std::remove(plain_file.c_str());
    ::rmdir(dir.c_str());
}

TEST(DeviceLineOpen, OpenLineAnnouncesThePath)
{
    PtyPair far_end;
    ASSERT_TRUE(far_end.ok());
    std::string reason;
    OpenedLine opened = open_line(far_end.slave_path, LineOptions{}, reason);
    ASSERT_TRUE(opened.line) << reason;
    EXPECT_EQ(opened.announce, far_end.slave_path);
}
} // namespace

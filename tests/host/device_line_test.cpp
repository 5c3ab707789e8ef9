// A terminal named by its path (--line=PATH), on the slave of a
// pseudo-terminal whose master the test holds as the emulator would. No
// test here touches a real serial device.

#include "support/open_descriptors.h"
#include "support/temp_dir.h"
#include "line_test_support.h"

#include "platform/host/device_line.h"
#include "platform/host/line_address.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {
using namespace line_test;

// Each test owns a pseudo-terminal pair: the DeviceLine under test opens the slave by its path,
// and the test reads, writes or hangs up at the master. Waits for a change of state are loops that
// pump the line for a bounded number of rounds and end early once the state shows.
class DeviceLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(far_end->ok()); }

    std::unique_ptr<DeviceLine> open(FlowControl flow = FlowControl::none, int retry_interval_ms = DeviceLine::default_retry_interval_ms)
    {
        Failure failure;
        std::unique_ptr<DeviceLine> line = DeviceLine::open(far_end->slave_path, flow, failure, retry_interval_ms);
        EXPECT_TRUE(line) << failure_message(failure);
        return line;
    }
    // The settings of the slave, read through the master.
    termios settings() const
    {
        // The line end may hold the slave exclusively, so a second open of it could be refused;
        // the master, which the test already has, answers for the same terminal.
        termios current{};
        EXPECT_EQ(::tcgetattr(far_end->master, &current), 0);
        return current;
    }

    // Held by pointer so that a test can put a new pair in its place, after which settings() and
    // far_end->master speak of the new terminal.
    std::unique_ptr<PtyPair> far_end = std::make_unique<PtyPair>();
};

TEST_F(DeviceLineTest, OpensRawAndPutsTheOriginalSettingsBackAtClose)
{
    const termios before = settings();
    // Starting cooked is a precondition: were the terminal raw already, the checks inside and
    // after the block could pass without open or close changing a thing.
    ASSERT_TRUE(before.c_lflag & ICANON) << "a new pseudo-terminal starts cooked";
    {
        std::unique_ptr<DeviceLine> line = open();
        ASSERT_TRUE(line);
        termios raw = settings();
        // These input flags alter or swallow bytes: ICRNL, for example, turns 0Dh into 0Ah, and
        // IXON takes 11h and 13h as flow control.
        EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IGNBRK), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 0);
        // Speed and stop bits are changed after the open, so the comparison of c_cflag below also
        // covers settings made during use and not just those made by open.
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
        // Values run down from 255 to 125, no two alike, so a lost, repeated or reordered byte
        // shows in the final comparison.
        block[i] = static_cast<uint8_t>(255 - i);
        ASSERT_EQ(line->write(&block[i], 1), 1u);
    }
    // Nothing has reached the master after 131 separate writes: each one just joins the pending
    // output, and the flush sends the block.
    EXPECT_FALSE(readable_now(far_end->master));
    EXPECT_TRUE(line->output_pending());
    line->flush();
    EXPECT_FALSE(line->output_pending());
    EXPECT_EQ(read_from_fd(far_end->master, block.size()), block);
}

// A symbolic link of the test's own, pointed at a pseudo-terminal and
// pointed elsewhere in one step, as an emulator that makes a new one each
// run keeps a link to it.
class LinkedLine {
public:
    bool point_at(const std::string& target) const
    {
        // The new link is made under another name and renamed over the old one. The rename
        // replaces it atomically, so a retry at any moment finds either the old target or the new
        // one and not a missing path. A leftover .new would make symlink() fail, hence the unlink
        // first.
        std::string fresh = link + ".new";
        ::unlink(fresh.c_str());
        return ::symlink(target.c_str(), fresh.c_str()) == 0 && ::rename(fresh.c_str(), link.c_str()) == 0;
    }

    // Must stay above link: members are initialised in declaration order, and link asks the
    // directory for its path.
    TempDir directory{"kob-link-"};
    std::string link = directory.file("LINE");
};

bool holds_open(const std::string& path)
{
    std::vector<OpenDescriptor> held = open_descriptors();
    return std::any_of(held.begin(), held.end(), [&](const OpenDescriptor& held) { return held.target == path; });
}

TEST_F(DeviceLineTest, AHungUpPseudoTerminalEndsItsClientAndItsNumberIsNeverUsedByANewOne)
{
    // An interval of 0 makes a retry due at once, so each pump may try to reopen and the test need
    // not wait out the default interval.
    std::unique_ptr<DeviceLine> line = open(FlowControl::none, 0);
    ASSERT_TRUE(line);
    const std::string path = far_end->slave_path;

    far_end->close_master();
    pump(*line);
    EXPECT_FALSE(line->connected());
    EXPECT_TRUE(line->problem().failed());
    EXPECT_EQ(line->client_end(), ClientEnd::gone);

    // Gone: nothing to wait on but the retry, so the idle wait sleeps.
    std::vector<pollfd> descriptors;
    line->add_poll_descriptors(descriptors);
    EXPECT_TRUE(descriptors.empty());
    EXPECT_GE(line->retry_timeout_ms(), 0);
    // Bytes sent meanwhile are dropped, not left waiting.
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>("lost"), 4), 4u);
    EXPECT_FALSE(line->output_pending());

    // New pseudo-terminals, as emulators started again make them: none of
    // them gets the number of the one that hung up, which the line end
    // still holds, so its path never names an unrelated terminal.
    std::vector<std::unique_ptr<PtyPair>> others;
    // The pairs stay alive in the vector, so their numbers stay taken and sixteen different ones
    // are tried. The pump after each gives the line a chance to take up the stranger, which it
    // must not do.
    for (int i = 0; i < 16; ++i) {
        others.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(others.back()->ok());
        EXPECT_NE(others.back()->slave_path, path);
        pump(*line, 0);
    }
    EXPECT_FALSE(line->connected());
    for (const auto& other : others)
        EXPECT_FALSE(holds_open(other->slave_path)) << other->slave_path;
}

TEST_F(DeviceLineTest, ALinkPointedAtANewPseudoTerminalComesBackWithItsSettingsOnceTheEndIsTaken)
{
    LinkedLine linked;
    ASSERT_TRUE(linked.point_at(far_end->slave_path));
    Failure failure;
    std::unique_ptr<DeviceLine> line = DeviceLine::open(linked.link, FlowControl::none, failure, 0);
    ASSERT_TRUE(line) << failure_message(failure);
    // Set before the hang-up, so the new terminal can have 2400 baud and two stop bits only if the
    // line end applies the remembered frame when it reopens.
    line->set_frame({2400, 8, Parity::none, StopBits::two});

    auto plugged_back = std::make_unique<PtyPair>();
    ASSERT_TRUE(plugged_back->ok());
    // The link moves before the old master closes, so whenever the line notices the loss, the path
    // already leads to the new terminal.
    ASSERT_TRUE(linked.point_at(plugged_back->slave_path));
    far_end->close_master();
    far_end = std::move(plugged_back);
    for (int round = 0; round < rounds && line->client_end() == ClientEnd::none; ++round)
        pump(*line);
    ASSERT_EQ(line->client_end(), ClientEnd::gone);
    for (int round = 0; round < rounds && !line->connected(); ++round)
        pump(*line);
    ASSERT_TRUE(line->connected()) << failure_message(line->problem());
    // Being connected and having a client end are separate states: the line is back, but the end
    // stays on record until take_client_end().
    EXPECT_EQ(line->client_end(), ClientEnd::gone) << "the end waits for the server";

    termios back = settings();
    EXPECT_EQ(::cfgetospeed(&back), static_cast<speed_t>(B2400));
    EXPECT_TRUE(back.c_cflag & CSTOPB);
    EXPECT_EQ(back.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // What the new far end sends waits until the server has taken the end.
    ASSERT_TRUE(write_to_fd(far_end->master, {0x43}));
    pump(*line, 0);
    uint8_t none[2];
    EXPECT_EQ(line->read(none, sizeof none), 0u);
    line->take_client_end();
    // The same byte that read() withheld arrives now, so it was kept and not dropped.
    EXPECT_EQ(read_from_line(*line, 1), std::vector<uint8_t>{0x43});
    send_to_line(*line, {0x42});
    EXPECT_EQ(read_from_fd(far_end->master, 1), std::vector<uint8_t>{0x42});
}

TEST_F(DeviceLineTest, TheSameTerminalHungUpFromOutsideIsOpenedAgain)
{
    std::unique_ptr<DeviceLine> line = open(FlowControl::none, 0);
    ASSERT_TRUE(line);
    // The pseudo-terminal stays (its master is open); only the users of
    // its slave are hung up, as when a session on it ends.
    int slave = ::open(far_end->slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        GTEST_SKIP() << "the line is taken alone (TIOCEXCL lets only root in): " << std::strerror(errno);
    int hung_up = ::ioctl(slave, TIOCVHANGUP);
    // Saved at once, since the close that follows may overwrite errno before the skip message uses
    // it.
    int error = errno;
    ::close(slave);
    if (hung_up != 0)
        GTEST_SKIP() << "TIOCVHANGUP: " << std::strerror(error);
    for (int round = 0; round < rounds && line->client_end() == ClientEnd::none; ++round)
        pump(*line, 0);
    ASSERT_EQ(line->client_end(), ClientEnd::gone);
    line->take_client_end();
    for (int round = 0; round < rounds && !line->connected(); ++round)
        pump(*line);
    ASSERT_TRUE(line->connected()) << failure_message(line->problem());
    send_to_line(*line, {0x44});
    EXPECT_EQ(read_from_fd(far_end->master, 1), std::vector<uint8_t>{0x44});
}

TEST_F(DeviceLineTest, ADeviceInUseIsRefusedAtOpenAndWaitedForOnReturn)
{
    std::unique_ptr<DeviceLine> first = open();
    ASSERT_TRUE(first);
    Failure failure;
    // flock() locks belong to an open file description, not to a process, so a second open within
    // this one test program conflicts just as one from another program would.
    EXPECT_FALSE(DeviceLine::open(far_end->slave_path, FlowControl::none, failure)) << "two owners of one line";
    EXPECT_EQ(failure_message(failure), "in use: another program holds it (its lock is taken)");

    // Another program's lock, as picocom or tio take it, on a line that
    // comes back: the line end waits until the lock is gone.
    LinkedLine linked;
    ASSERT_TRUE(linked.point_at(far_end->slave_path));
    // Releases the lock of the first line; the open through the link would otherwise be refused
    // like the one above.
    first.reset();
    std::unique_ptr<DeviceLine> line = DeviceLine::open(linked.link, FlowControl::none, failure, 0);
    ASSERT_TRUE(line) << failure_message(failure);
    auto plugged_back = std::make_unique<PtyPair>();
    ASSERT_TRUE(plugged_back->ok());
    int other_program = ::open(plugged_back->slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other_program, 0);
    ASSERT_EQ(::flock(other_program, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(linked.point_at(plugged_back->slave_path));
    far_end->close_master();
    far_end = std::move(plugged_back);
    // With an interval of 0 these rounds let retries meet the lock; the line has to stay
    // unconnected and give the reason.
    for (int round = 0; round < 5; ++round)
        pump(*line, 0);
    EXPECT_FALSE(line->connected());
    EXPECT_EQ(failure_message(line->problem()), "in use: another program holds it (its lock is taken)");

    ::close(other_program);
    for (int round = 0; round < rounds && !line->connected(); ++round)
        pump(*line);
    EXPECT_TRUE(line->connected()) << failure_message(line->problem());
}

// Another program's UUCP lock file refuses the device before it is opened,
// in its holder's words: one still being written (no PID yet), one of a
// process that lives.
TEST_F(DeviceLineTest, AnotherProgramsLockFileIsRefusedInItsHoldersWords)
{
    // The lock file is named after the last part of the path: /dev/pts/7, for example, gives
    // LCK..7.
    const std::string lock = uucp_lock_directory() + "/LCK.." + std::filesystem::path(far_end->slave_path).filename().string();
    // The second file holds a PID right-aligned in ten columns. Process 1 exists on a running
    // system, so that lock cannot count as stale.
    struct Case {
        std::string bytes;
        std::string said;
    } cases[] = {
        {"", "in use: another program is writing its lock file " + lock},
        {"         1\n", "in use: process 1 holds its lock file " + lock},
    };
    for (const Case& c : cases) {
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before open looks.
        std::ofstream(lock, std::ios::binary) << c.bytes;
        Failure failure;
        EXPECT_FALSE(DeviceLine::open(far_end->slave_path, FlowControl::none, failure)) << c.said;
        EXPECT_EQ(failure_message(failure), c.said);
        ::unlink(lock.c_str());
    }
}

TEST(DeviceIdentity, WhatMayStandInForALineThatWentAway)
{
    DeviceIdentity pty;
    pty.device = 0x8807;
    pty.file_system = 0x1b;
    pty.inode = 10;
    pty.pseudo_terminal = true;
    DeviceIdentity adapter;
    adapter.device = 0xbc00;
    adapter.file_system = 0x5;
    adapter.inode = 900;
    DeviceIdentity linked = pty;
    linked.through_link = true;
    linked.link_file_system = 0x30;
    linked.link_inode = 77;
    linked.link_target = "/dev/pts/7";

    // Takes the identity by value, so each case changes a copy and the three originals stay as
    // they are.
    auto with = [](DeviceIdentity identity, auto change) {
        change(identity);
        return identity;
    };
    // Two rules meet here. An ordinary device is the same if its number is, even under a new
    // inode. A pseudo-terminal needs number and inode alike, unless it is reached through a link
    // that was itself replaced: a changed link inode or target shows that the link was pointed
    // anew. An unchanged link that now reaches another terminal is refused, since a number can be
    // used again for an unrelated one.
    struct Case {
        const char* what;
        DeviceIdentity was, now;
        bool same;
    } cases[] = {
        {"the same pseudo-terminal", pty, pty, true},
        {"another pseudo-terminal", pty, with(pty, [](DeviceIdentity& i) { i.device = 0x8808; i.inode = 11; }), false},
        {"another node with its number", pty, with(pty, [](DeviceIdentity& i) { i.inode = 12; }), false},
        {"a replugged adapter: a new node, the same number", adapter, with(adapter, [](DeviceIdentity& i) { i.inode = 901; }), true},
        {"another device at the path", adapter, with(adapter, [](DeviceIdentity& i) { i.device = 0xbc01; }), false},
        {"the same link, another pseudo-terminal", linked, with(linked, [](DeviceIdentity& i) { i.device = 0x8808; i.inode = 11; }), false},
        {"a link replaced", linked, with(linked, [](DeviceIdentity& i) { i.link_inode = 78; i.device = 0x8808; i.inode = 11; }), true},
        // The file system gave the new link the old one's inode: its target tells.
        {"a link replaced under the same inode", linked,
         with(linked, [](DeviceIdentity& i) { i.link_target = "/dev/pts/8"; i.device = 0x8808; i.inode = 11; }), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_device(c.was, c.now), c.same) << c.what;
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
        // Called with no descriptors, as after an idle wait that had nothing to poll; such a call
        // must not bring the retry forward.
        line->after_poll(nullptr, 0);
        std::vector<pollfd> descriptors;
        line->add_poll_descriptors(descriptors);
        EXPECT_TRUE(descriptors.empty());
    }
}

TEST(DeviceLineOpen, ReasonsSayWhy)
{
    TempDir directory("kob-line-");
    ASSERT_FALSE(directory.path().empty());
    const std::string& dir = directory.path();
    const std::string plain_file = dir + "/file";
    FILE* file = std::fopen(plain_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    // strerror() supplies the expected text for the missing path, so the test holds whatever
    // wording the C library uses.
    struct Case {
        std::string path;
        std::string reason_contains;
    } cases[] = {
        {dir + "/missing", std::strerror(ENOENT)},
        {plain_file, "not a terminal"},
    };
    for (const Case& c : cases) {
        Failure failure;
        OpenedLine opened = open_line(c.path, LineOptions{}, failure);
        EXPECT_FALSE(opened.line) << c.path;
        EXPECT_TRUE(opened.announce.empty());
        EXPECT_NE(failure_message(failure).find(c.reason_contains), std::string::npos) << c.path << ": " << failure_message(failure);
    }
}

TEST(DeviceLineOpen, OpenLineAnnouncesThePath)
{
    PtyPair far_end;
    ASSERT_TRUE(far_end.ok());
    Failure failure;
    OpenedLine opened = open_line(far_end.slave_path, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    EXPECT_EQ(opened.announce, far_end.slave_path);
}
} // namespace

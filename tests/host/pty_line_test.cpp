// The pseudo-terminal the server makes (--line=pty), with a client on its
// slave as an emulator or terminal program would be.

#include "support/host_backends.h"
#include "line_test_support.h"

#include "platform/host/line_address.h"
#include "platform/host/line_events.h"
#include "platform/host/pty_line.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>

namespace {
using namespace line_test;

class PtyLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        Failure failure;
        line = PtyLine::open(failure);
        ASSERT_TRUE(line) << failure_message(failure);
    }
    void TearDown() override { close_client(); }

    // The client opens the slave, as an emulator does.
    int open_client()
    {
        close_client();
        client = ::open(line->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return client;
    }
    void close_client()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
    }

    std::unique_ptr<PtyLine> line;
    int client = -1;
};

TEST_F(PtyLineTest, OpenLineAnnouncesTheSlavePath)
{
    Failure failure;
    OpenedLine opened = open_line("pty", LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    EXPECT_EQ(opened.announce.rfind("/dev/pts/", 0), 0u) << opened.announce;
    EXPECT_EQ(::access(opened.announce.c_str(), F_OK), 0);
}

TEST_F(PtyLineTest, SlaveIsRawWithoutAnyCharacterProcessing)
{
    ASSERT_GE(open_client(), 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(client, &settings), 0);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IGNBRK), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
}

TEST_F(PtyLineTest, AllByteValuesCrossBothWaysUnchanged)
{
    ASSERT_GE(open_client(), 0);
    const std::vector<uint8_t> bytes = all_byte_values();

    send_to_line(*line, bytes);
    EXPECT_EQ(read_from_fd(client, bytes.size()), bytes);

    ASSERT_TRUE(write_to_fd(client, bytes));
    EXPECT_EQ(read_from_line(*line, bytes.size()), bytes);
}

TEST_F(PtyLineTest, ModemLinesAndBreakAreAcceptedAndIgnored)
{
    ASSERT_GE(open_client(), 0);
    line->set_modem_control({true, true});
    line->set_break(true);
    line->set_break(false);
    line->set_modem_control({false, false});
    ModemStatus status = line->modem_status();
    EXPECT_TRUE(status.cts && status.dsr && status.dcd);

    // The line still carries data afterwards.
    send_to_line(*line, {0x55});
    EXPECT_EQ(read_from_fd(client, 1), std::vector<uint8_t>{0x55});
}

TEST_F(PtyLineTest, AClientThatClosesEndsAfterItsLastByteAndTheNextWaitsUntilTheEndIsTaken)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {1, 2, 3}));
    close_client();
    // Nothing of it read yet: its bytes still come first, then its end.
    EXPECT_EQ(read_from_line(*line, 3), (std::vector<uint8_t>{1, 2, 3}));
    for (int round = 0; round < rounds && line->client_end() == ClientEnd::none; ++round)
        pump(*line);
    EXPECT_EQ(line->client_end(), ClientEnd::closed);
    EXPECT_EQ(line->clients(), 0);

    // The next client speaks before the server has taken the end: its bytes
    // wait, and the wait neither wakes for them nor spins on a hang-up.
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {4, 5}));
    pump(*line, 0);
    std::vector<pollfd> descriptors;
    line->add_poll_descriptors(descriptors);
    ASSERT_GE(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].events, 0) << "the master is asked for data while the end waits";
    EXPECT_EQ(::poll(descriptors.data(), descriptors.size(), 0), 0);
    EXPECT_EQ(line->retry_timeout_ms(), -1);
    uint8_t none[4];
    EXPECT_EQ(line->read(none, sizeof none), 0u);
    EXPECT_EQ(line->client_end(), ClientEnd::closed);

    line->take_client_end();
    EXPECT_EQ(line->client_end(), ClientEnd::none);
    EXPECT_EQ(read_from_line(*line, 2), (std::vector<uint8_t>{4, 5}));
    send_to_line(*line, {6});
    EXPECT_EQ(read_from_fd(client, 1), std::vector<uint8_t>{6});
    EXPECT_EQ(line->clients(), 1);
}

TEST_F(PtyLineTest, EveryByteWrittenBeforeTheCloseComesBeforeTheEnd)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    // More than the master's own buffer holds, so that some of it still
    // waits in the kernel's pending buffers when the close is seen.
    std::vector<uint8_t> sent(20000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 13 + i / 256);
    std::vector<uint8_t> received;
    auto take_some = [&] {
        uint8_t chunk[512];
        size_t got = line->read(chunk, sizeof chunk);
        received.insert(received.end(), chunk, chunk + got);
        if (got == 0)
            pump(*line, 10);
    };
    ASSERT_GE(open_client(), 0);
    for (int round = 0; round < rounds && line->clients() != 1; ++round)
        pump(*line, 10);
    ASSERT_EQ(line->clients(), 1);
    size_t written = 0;
    for (int round = 0; round < rounds * 10 && written < sent.size(); ++round) {
        ssize_t result = ::write(client, sent.data() + written, sent.size() - written);
        if (result > 0)
            written += static_cast<size_t>(result);
        else
            take_some(); // full: the line end reads on
    }
    ASSERT_EQ(written, sent.size());
    close_client();
    // The close is seen before anything more is read.
    for (int round = 0; round < rounds && line->clients() != 0; ++round)
        pump(*line, 10);
    for (int round = 0; round < rounds * 10 && line->client_end() == ClientEnd::none; ++round)
        take_some();
    EXPECT_EQ(line->client_end(), ClientEnd::closed);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost or reordered at the end";
}

// Two clients one after the other, faster than the line end looks: the
// last one has closed and the next one has written before the line end
// sees either.
TEST_F(PtyLineTest, ANextClientThatWroteBeforeTheCloseWasSeenGetsItsBytesAfterTheEnd)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {1, 2}));
    // The wait sees the client and its write, then the machine reads on
    // until the master is empty: nothing of it is left.
    for (int round = 0; round < rounds && line->clients() != 1; ++round)
        pump(*line, 10);
    EXPECT_EQ(read_from_line(*line, 2), (std::vector<uint8_t>{1, 2}));
    uint8_t none[4];
    EXPECT_EQ(line->read(none, sizeof none), 0u);
    close_client();
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {3, 4}));
    for (int round = 0; round < rounds && line->client_end() == ClientEnd::none; ++round)
        pump(*line, 10);
    ASSERT_EQ(line->client_end(), ClientEnd::closed);
    EXPECT_EQ(line->read(none, sizeof none), 0u) << "the next client's bytes came before the end";
    line->take_client_end();
    // They are read out of the master already: no descriptor reports them.
    EXPECT_TRUE(line->holds_input()) << "the next client's bytes wait where the wait cannot see them";
    EXPECT_EQ(read_from_line(*line, 2), (std::vector<uint8_t>{3, 4}));
}

TEST_F(PtyLineTest, BytesThatMayBeOfEitherClientAreDroppedNotGuessedAt)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    std::string events;
    line_events_capture(&events);
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {1, 2})); // never read before the close
    close_client();
    ASSERT_GE(open_client(), 0);
    ASSERT_TRUE(write_to_fd(client, {3, 4}));
    for (int round = 0; round < rounds && line->client_end() == ClientEnd::none; ++round)
        pump(*line, 10);
    line_events_capture(nullptr);
    ASSERT_EQ(line->client_end(), ClientEnd::closed);
    EXPECT_NE(events.find("4 bytes dropped"), std::string::npos) << events;
    line->take_client_end();
    // What the next client sends from now on is its own.
    ASSERT_TRUE(write_to_fd(client, {5}));
    EXPECT_EQ(read_from_line(*line, 1), std::vector<uint8_t>{5});
}

TEST_F(PtyLineTest, WritesWaitForOneFlushAndArriveInOrder)
{
    ASSERT_GE(open_client(), 0);
    std::vector<uint8_t> block(131);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(line->write(&block[i], 1), 1u);
    }
    EXPECT_TRUE(line->output_pending());
    EXPECT_FALSE(readable_now(client)) << "a write reached the host before the flush";
    std::vector<pollfd> descriptors;
    line->add_poll_descriptors(descriptors);
    ASSERT_GE(descriptors.size(), 1u); // the master first, then the watch of the slave's path
    EXPECT_TRUE(descriptors[0].events & POLLOUT);

    line->flush();
    EXPECT_FALSE(line->output_pending());
    EXPECT_EQ(read_from_fd(client, block.size()), block);
    descriptors.clear();
    line->add_poll_descriptors(descriptors);
    EXPECT_FALSE(descriptors[0].events & POLLOUT) << "POLLOUT asked with nothing to send";
}

TEST_F(PtyLineTest, AFullQueueIsHandedOverWithoutAFlush)
{
    ASSERT_GE(open_client(), 0);
    std::vector<uint8_t> bytes(BufferedOutput::capacity + 1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(line->write(bytes.data(), bytes.size()), bytes.size());
    std::vector<uint8_t> before_flush = read_from_fd(client, BufferedOutput::capacity);
    EXPECT_EQ(before_flush.size(), BufferedOutput::capacity);

    line->flush();
    std::vector<uint8_t> rest = read_from_fd(client, bytes.size() - before_flush.size());
    before_flush.insert(before_flush.end(), rest.begin(), rest.end());
    EXPECT_EQ(before_flush, bytes);
}

TEST_F(PtyLineTest, FrameSetBeforeAClientIsWhatTheClientFinds)
{
    line->set_frame({9600, 8, Parity::none, StopBits::two});
    ASSERT_GE(open_client(), 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(client, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
    EXPECT_TRUE(settings.c_cflag & CSTOPB);
    // Setting a frame leaves raw mode alone.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0u);
}
} // namespace

namespace {
TEST_F(PtyLineTest, TheHeldSlaveIsLockedAgainstASecondServerYetClientsOpenIt)
{
    ASSERT_GE(open_client(), 0); // no TIOCEXCL: a client gets in
    EXPECT_NE(::flock(client, LOCK_EX | LOCK_NB), 0) << "another kob would take the line";
    EXPECT_EQ(errno, EWOULDBLOCK);
}
} // namespace

// The rest of a block at the line's speed: slept through while it cannot
// all be there yet, not at all when a client that does not pace has
// written it already, and what came is read in full after the sleep.
namespace {
short input_events_of(LineEnd& line)
{
    std::vector<pollfd> descriptors;
    line.add_poll_descriptors(descriptors);
    return descriptors.empty() ? 0 : static_cast<short>(descriptors[0].events & POLLIN);
}
} // namespace

TEST_F(PtyLineTest, TheRestOfABlockIsSleptThroughOnlyWhileItCannotBeThereYet)
{
    LineFrame slow;
    slow.bits_per_second = 1200; // 130 bytes take over a second
    line->set_frame(slow);
    ASSERT_GE(open_client(), 0);
    std::vector<uint8_t> block(130);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 3);

    // A client that does not pace: the whole block is there, no sleep.
    ASSERT_TRUE(write_to_fd(client, block));
    for (int round = 0; round < rounds; ++round) { // until the master has it all
        line->set_input_threshold(block.size());
        if (line->retry_timeout_ms() == -1)
            break;
        line->set_input_threshold(1);
        pump(*line, 10);
    }
    EXPECT_EQ(line->retry_timeout_ms(), -1);
    EXPECT_NE(input_events_of(*line), 0);
    EXPECT_EQ(read_from_line(*line, block.size()), block);
    line->set_input_threshold(1);

    // A paced one: the first bytes only. The master leaves the wait for the
    // rest's line time, then every byte that came is read.
    ASSERT_TRUE(write_to_fd(client, std::vector<uint8_t>(block.begin(), block.begin() + 10)));
    line->set_input_threshold(block.size());
    EXPECT_EQ(input_events_of(*line), 0) << "the master is waited on while the block cannot be there";
    EXPECT_GT(line->retry_timeout_ms(), 0);
    ASSERT_TRUE(write_to_fd(client, std::vector<uint8_t>(block.begin() + 10, block.end())));
    for (int round = 0; round < rounds && line->retry_timeout_ms() >= 0; ++round)
        pump(*line);
    line->set_input_threshold(block.size()); // the same piece: slept through once
    EXPECT_NE(input_events_of(*line), 0);
    EXPECT_EQ(read_from_line(*line, block.size()), block);
}

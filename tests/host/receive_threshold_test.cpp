// A descriptor's receive threshold on real line ends: a pseudo-terminal's
// slave (VMIN) and a loopback TCP connection (SO_RCVLOWAT). Below the
// threshold a poll does not report the descriptor readable, at it it does,
// and a read still hands over what has come; 1 gives every byte back; a
// pseudo-terminal's master, whose settings are its slave's, is left alone.

#include "support/host_backends.h"
#include "platform/host/receive_threshold.h"
#include "support/line_pairs.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Whether `fd` becomes readable within `ms`.
bool readable_within(int fd, int ms)
{
    pollfd wait = {fd, POLLIN, 0};
    return ::poll(&wait, 1, ms) == 1 && (wait.revents & POLLIN);
}

void send_text(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

std::string read_what_came(int fd)
{
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

termios settings_of(int fd)
{
    termios settings{};
    ::tcgetattr(fd, &settings);
    return settings;
}

// The same behaviour on both kinds of descriptor: `reader` is the one
// given the threshold, `writer` its far end.
void expect_the_threshold_holds_the_wait(int reader, int writer)
{
    ReceiveThreshold threshold;
    threshold.attach(reader);
    threshold.set(3); // a socket takes no more
    EXPECT_EQ(threshold.current(), 3u);

    send_text(writer, "ab");
    EXPECT_FALSE(readable_within(reader, 100)) << "two bytes of three woke the wait";
    send_text(writer, "c");
    EXPECT_TRUE(readable_within(reader, 2000)) << "three bytes of three did not wake it";
    EXPECT_EQ(read_what_came(reader), "abc");

    send_text(writer, "fg");
    ASSERT_TRUE(!readable_within(reader, 100));
    EXPECT_EQ(read_what_came(reader), "fg") << "a read below the threshold must still hand over what came";

    threshold.set(1);
    send_text(writer, "h");
    EXPECT_TRUE(readable_within(reader, 2000)) << "back at 1, a single byte must wake the wait";
    EXPECT_EQ(read_what_came(reader), "h");
}

TEST(ReceiveThreshold, APseudoTerminalSlaveWaitsForTheBytesAndKeepsItsOtherSettings)
{
    RawPtyPair pty;
    ASSERT_GE(pty.near, 0);
    termios before = settings_of(pty.near);
    ASSERT_NO_FATAL_FAILURE(expect_the_threshold_holds_the_wait(pty.near, pty.far));
    termios after = settings_of(pty.near);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << "1 must give back the terminal's own VMIN";
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(ReceiveThreshold, ATcpConnectionWaitsForTheBytes)
{
    SKIP_WITHOUT_LINUX("a wait that wakes once a number of bytes has come (SO_RCVLOWAT in poll)");
    LoopbackTcpPair tcp;
    ASSERT_GE(tcp.near, 0);
    expect_the_threshold_holds_the_wait(tcp.near, tcp.far);

    // A poll waits for no more than a peer that sends one byte per segment
    // has in flight; the rest of a block is slept through by time.
    ReceiveThreshold threshold;
    threshold.attach(tcp.near);
    threshold.set(241);
    EXPECT_EQ(threshold.current(), ReceiveThreshold::socket_gather_limit);
    EXPECT_LE(ReceiveThreshold::socket_gather_limit, 3u);
    int low_water = 0;
    socklen_t length = sizeof low_water;
    ASSERT_EQ(::getsockopt(tcp.near, SOL_SOCKET, SO_RCVLOWAT, &low_water, &length), 0);
    EXPECT_EQ(low_water, static_cast<int>(ReceiveThreshold::socket_gather_limit));
    for (size_t i = 0; i < ReceiveThreshold::socket_gather_limit; ++i)
        send_text(tcp.far, "x"); // a segment each: TCP_NODELAY
    EXPECT_TRUE(readable_within(tcp.near, 5000)) << "the capped threshold was not enough";
    EXPECT_EQ(read_what_came(tcp.near), std::string(ReceiveThreshold::socket_gather_limit, 'x'));

    // While the wait leaves the socket out (a sleep through a block), the
    // whole rest is the kernel's count, and nothing waits for it.
    threshold.set_until_deadline(241);
    EXPECT_EQ(threshold.current(), 241u);
    ASSERT_EQ(::getsockopt(tcp.near, SOL_SOCKET, SO_RCVLOWAT, &low_water, &length), 0);
    EXPECT_EQ(low_water, 241);
    threshold.set(241);
    EXPECT_EQ(threshold.current(), ReceiveThreshold::socket_gather_limit) << "awake, the cap holds again";

    RawPtyPair pty;
    ASSERT_GE(pty.near, 0);
    ReceiveThreshold on_terminal;
    on_terminal.attach(pty.near);
    on_terminal.set_until_deadline(1000);
    EXPECT_EQ(on_terminal.current(), 255u) << "a terminal's VMIN is one byte either way";
}

TEST(ReceiveThreshold, ASocketCountsWhatWaitsForTheRestOfAPieceItSleptThrough)
{
    SKIP_WITHOUT_LINUX("a wait that wakes once a number of bytes has come (SO_RCVLOWAT in poll)");
    LoopbackTcpPair tcp;
    ASSERT_GE(tcp.near, 0);
    ReceiveThreshold threshold;
    threshold.attach(tcp.near);
    // A piece of 300 bytes at 100,000 bit/s; 100 of them came and were
    // read, all there was.
    threshold.deadline().plan(300, 0, 100'000);
    send_text(tcp.far, std::string(100, 'a'));
    ASSERT_TRUE(readable_within(tcp.near, 5000));
    std::string came;
    while (came.size() < 100 && readable_within(tcp.near, 5000))
        came += read_what_came(tcp.near);
    ASSERT_EQ(came.size(), 100u);
    threshold.note_read(100, 512);
    ASSERT_EQ(threshold.deadline().piece_left(), 200u);

    // More came since: the rest of the piece counts it from the kernel,
    // however soon after the read, so that the peer's pace is judged right.
    send_text(tcp.far, std::string(5, 'b'));
    ASSERT_TRUE(readable_within(tcp.near, 5000));
    EXPECT_EQ(threshold.waiting(200), 5u);
    EXPECT_EQ(threshold.waiting(200), 5u) << "and asks again at every wait";
}

TEST(ReceiveThreshold, ATerminalTakesAtMostTwoHundredFiftyFiveAndZeroIsOne)
{
    RawPtyPair pty;
    ASSERT_GE(pty.near, 0);
    ReceiveThreshold threshold;
    threshold.attach(pty.near);
    threshold.set(1000);
    EXPECT_EQ(settings_of(pty.near).c_cc[VMIN], 255);
    threshold.set(0);
    EXPECT_EQ(threshold.current(), 1u);
    EXPECT_EQ(settings_of(pty.near).c_cc[VMIN], 0);
}

TEST(ReceiveThreshold, APseudoTerminalMasterAndAPipeAreLeftAlone)
{
    RawPtyPair pty;
    ASSERT_GE(pty.near, 0);
    ReceiveThreshold on_master;
    on_master.attach(pty.far);
    on_master.set(5);
    EXPECT_EQ(on_master.current(), 1u);
    EXPECT_EQ(settings_of(pty.near).c_cc[VMIN], 0) << "the master's settings are the slave's: it must not be touched";

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ReceiveThreshold on_pipe;
    on_pipe.attach(pipe_ends[0]);
    on_pipe.set(5);
    EXPECT_EQ(on_pipe.current(), 1u);
    send_text(pipe_ends[1], "x");
    EXPECT_TRUE(readable_within(pipe_ends[0], 2000));
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

} // namespace

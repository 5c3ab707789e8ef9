// The keyboard services: input status and console input on a pipe, the
// Ctrl-Break setting on a real pseudo-terminal, and signals as Ctrl-C.

#include "platform/dos/virtual_dos.h"
#include "platform/host/idle_wait.h"
#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Sees what every idle wait polls, and keeps the waits from sleeping.
class WatchingWaker final : public IdleWaker {
public:
    // The waker registers its own address, so it must stay where it was built until the destructor
    // takes it off the list.
    WatchingWaker() { idle_add_waker(this); }
    ~WatchingWaker() override { idle_remove_waker(this); }

    int before_wait(std::vector<pollfd>& descriptors) override
    {
        std::vector<int> fds;
        for (const pollfd& descriptor : descriptors)
            fds.push_back(descriptor.fd);
        // A wait with no descriptors still adds an empty entry, so the size of waits counts the
        // waits themselves.
        waits.push_back(fds);
        return 0;
    }
    void after_wait(const pollfd*, size_t) override {}

    bool last_wait_polled(int fd) const
    {
        // Only the latest wait counts. The answer is also false before the first wait, so a test
        // expecting false must check separately that a wait took place.
        return !waits.empty() && std::find(waits.back().begin(), waits.back().end(), fd) != waits.back().end();
    }

    std::vector<std::vector<int>> waits;
};

// Both ends of a pipe, made before anything that reads from it.
struct Pipe {
    Pipe()
    {
        // After a failure both ends are -1, which the destructor skips.
        if (::pipe(ends) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe()
    {
        for (int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int ends[2];
};

class PipeKeyboardTest : public ::testing::Test {
protected:
    // The length comes from strlen, so a zero byte cannot be typed. A failed assertion here leaves
    // only this helper, and the calling test goes on.
    void type(const char* keys)
    {
        ssize_t length = static_cast<ssize_t>(std::strlen(keys));
        ASSERT_EQ(::write(pipe_.ends[1], keys, std::strlen(keys)), length);
    }
    void end_input()
    {
        ::close(pipe_.ends[1]);
        // The reader sees end of file once the write end is closed. Setting -1 keeps the Pipe
        // destructor from closing the same number again, which might by then belong to another
        // file.
        pipe_.ends[1] = -1;
    }
    int input() const { return pipe_.ends[0]; }

    // The order of these members matters: dos takes its input from pipe_.ends[0] and so must come
    // after it. Destruction runs backwards, so dos goes before the waker and the pipe.
    Pipe pipe_;
    WatchingWaker waker;
    VirtualDos dos{VirtualDosSettings{{}, 20, pipe_.ends[0]}};
};

TEST_F(PipeKeyboardTest, KeysArriveInOrderWithoutEcho)
{
    // The write end is still open, so this is an empty pipe and not an end of file.
    EXPECT_FALSE(dos.input_status());
    type("qa\x1b");
    for (uint8_t key : {uint8_t{'q'}, uint8_t{'a'}, uint8_t{0x1B}}) {
        ASSERT_TRUE(dos.input_status());
        EXPECT_TRUE(dos.input_status()); // asking again keeps the key
        EXPECT_EQ(dos.console_input(), key);
    }
    EXPECT_FALSE(dos.input_status());
}

TEST_F(PipeKeyboardTest, EndOfFileMeansNoKeyAndTheInputIsNoLongerPolled)
{
    type("x");
    end_input();
    ASSERT_TRUE(dos.input_status());
    EXPECT_EQ(dos.console_input(), 'x');
    EXPECT_FALSE(dos.input_status()); // reads the end of file
    for (int i = 0; i < 3; ++i) {
        size_t before = waker.waits.size();
        EXPECT_FALSE(dos.input_status());
        EXPECT_GT(waker.waits.size(), before); // it still waits, on the rest
        EXPECT_FALSE(waker.last_wait_polled(input())) << "an input at its end is ready forever: a busy loop";
    }
}

TEST(SignalKeyboardTest, SignalsCountAsCtrlC)
{
    WatchingWaker waker;
    signals_as_ctrl_c_install();
    signals_as_ctrl_c_install(); // once is enough; again does no harm
    // With -1 for the input there is no descriptor to read keys from, so the keys below can come
    // only from signals.
    VirtualDos dos(VirtualDosSettings{{}, 20, -1});
    EXPECT_FALSE(dos.input_status());
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // raise returns only after a handler in this thread has run, so the key can be asked for
        // at once. Without the installed handlers, the default action of these signals would end
        // the test process.
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_TRUE(dos.input_status()) << signal_number;
        EXPECT_EQ(dos.console_input(), 0x03) << signal_number;
        EXPECT_FALSE(dos.input_status()) << signal_number;
    }
}

// The slave of a real pseudo-terminal as standard input.
class TerminalTest : public ::testing::Test {
protected:
    // A constructor cannot use ASSERT, so a failed step leaves slave_ at -1 and each test checks
    // it first. O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the
    // test process.
    TerminalTest()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ >= 0)
            ::tcgetattr(slave_, &original_);
    }
    ~TerminalTest() override
    {
        // The restore comes before the close, while the slave's descriptor is still open, and also
        // covers a test that stopped halfway.
        terminal_restore();
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }

    termios now() const
    {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return settings;
    }
    // Compares the four flag words and VMIN only; a change to the speeds or to another control
    // character would go unnoticed.
    bool same_as_original() const
    {
        termios settings = now();
        return settings.c_iflag == original_.c_iflag && settings.c_oflag == original_.c_oflag &&
               settings.c_lflag == original_.c_lflag && settings.c_cflag == original_.c_cflag &&
               settings.c_cc[VMIN] == original_.c_cc[VMIN];
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
};

TEST_F(TerminalTest, CtrlBreakOffMakesCtrlCAKey)
{
    ASSERT_GE(slave_, 0);
    // Signal keys must be on at the start, or finding ISIG cleared later would prove nothing.
    ASSERT_TRUE(original_.c_lflag & ISIG);
    WatchingWaker waker;
    VirtualDos dos(VirtualDosSettings{{}, 20, slave_});
    EXPECT_EQ(dos.get_ctrl_break(), 1);
    dos.set_ctrl_break(0);
    EXPECT_EQ(dos.get_ctrl_break(), 0);
    termios raw = now();
    EXPECT_FALSE(raw.c_lflag & (ISIG | ICANON | ECHO));
    EXPECT_FALSE(raw.c_iflag & IXON);
    EXPECT_TRUE(raw.c_oflag & OPOST) << "console line breaks need output processing";

    // Bytes written to the master arrive as typed keys on the slave. With ISIG off, 03h is passed
    // on as data, and with ICANON off, neither key has to wait for a line end.
    ASSERT_EQ(::write(master_, "\x03q", 2), 2);
    ASSERT_TRUE(dos.input_status());
    EXPECT_EQ(dos.console_input(), 0x03);
    ASSERT_TRUE(dos.input_status());
    EXPECT_EQ(dos.console_input(), 'q');

    dos.set_ctrl_break(0); // a second change must not take the raw settings for the original
    dos.set_ctrl_break(1);
    EXPECT_TRUE(same_as_original());
}

TEST_F(TerminalTest, RestorePutsTheOriginalBackOnceAndAgain)
{
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(terminal_set_ctrl_break(slave_, CtrlBreak::off), 0);
    // Shows that the settings really changed, so that the comparison after the restore means
    // something.
    EXPECT_FALSE(same_as_original());
    terminal_restore();
    EXPECT_TRUE(same_as_original());
    terminal_restore();
    EXPECT_TRUE(same_as_original());
}

TEST(TerminalOnAPipeTest, InputThatIsNoTerminalIsLeftAlone)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe has no terminal settings, yet both calls must report success with 0.
    EXPECT_EQ(terminal_set_ctrl_break(ends[0], CtrlBreak::off), 0);
    EXPECT_EQ(terminal_set_ctrl_break(ends[0], CtrlBreak::on), 0);
    terminal_restore();
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace

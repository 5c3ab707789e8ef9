// The sleep through the rest of a piece: how long it is (on a terminal a
// margin less than the piece's line time, on a socket, whose wait ends once
// the piece is whole, a margin more), when it is planned again, and on a
// socket how it keeps to the pace the peer shows. The line
// runs at 100,000 bit/s here, so a thousand bytes take 100 ms and the
// sleeps end within a test's patience; each wait is for the sleep's end.

#include "platform/host/gather_deadline.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {
constexpr uint32_t speed = 100'000; // 10,000 bytes a second: 100 us a byte
constexpr int patience_ms = 5000;

bool sleep_ends(const GatherDeadline& deadline)
{
    return test_support::wait_until(patience_ms, [&] { return !deadline.sleeping(); });
}

TEST(GatherDeadline, APieceThatCannotBeThereYetIsSleptThroughLessTheMargin)
{
    GatherDeadline deadline;
    deadline.plan(1000, 0, speed);
    ASSERT_TRUE(deadline.sleeping());
    // 100 ms of line, less the margin of 2 ms.
    EXPECT_GE(deadline.timeout_ms(), 90);
    EXPECT_LE(deadline.timeout_ms(), 98);

    struct Case {
        size_t bytes, waiting;
        uint32_t speed;
        const char* why;
    };
    const Case no_sleep[] = {
        {1000, 1000, speed, "every byte is there"},
        {1000, 999, speed, "all but the margin is there"},
        {3, 0, speed, "a piece no larger than the margin"},
        {30, 0, speed, "a piece whose line time is within twice the margin"},
        {1000, 0, 0, "a line without a speed"},
    };
    for (const Case& c : no_sleep) {
        GatherDeadline other;
        other.plan(c.bytes, c.waiting, c.speed);
        EXPECT_FALSE(other.sleeping()) << c.why;
        EXPECT_EQ(other.timeout_ms(), -1) << c.why;
    }
}

TEST(GatherDeadline, APieceIsSleptThroughOnceAndWhatIsStillMissingAfterBytesCameAgain)
{
    GatherDeadline deadline;
    deadline.plan(300, 0, speed);
    ASSERT_TRUE(sleep_ends(deadline));
    deadline.plan(300, 0, speed);
    EXPECT_FALSE(deadline.sleeping()) << "nothing came: the wait is for the next byte, not another sleep";
    deadline.plan(300, 100, speed);
    EXPECT_TRUE(deadline.sleeping()) << "bytes came: the rest is slept through";
    EXPECT_LE(deadline.timeout_ms(), 20);

    deadline.forget_plan();
    deadline.plan(300, 0, speed);
    EXPECT_TRUE(deadline.sleeping()) << "a new piece of the same size is slept through";
}

// Slept through a piece of 1000 bytes, of which `came` arrived meanwhile.
void sleep_through(GatherDeadline& deadline, size_t came)
{
    deadline.forget_plan();
    deadline.plan(1000, 0, speed);
    ASSERT_TRUE(deadline.sleeping());
    ASSERT_TRUE(sleep_ends(deadline));
    deadline.plan(1000, came, speed);
}

TEST(GatherDeadline, OnASocketTheSleepKeepsToThePaceThePeerKept)
{
    GatherDeadline deadline;
    deadline.set_reads_acknowledge(true);
    EXPECT_EQ(deadline.longest_sleep_us(), UINT64_MAX);
    deadline.plan(1000, 0, speed);
    EXPECT_GE(deadline.timeout_ms(), 100) << "a socket's deadline is a margin after the rest is due";
    EXPECT_LE(deadline.timeout_ms(), 102);

    ASSERT_NO_FATAL_FAILURE(sleep_through(deadline, 990));
    EXPECT_EQ(deadline.longest_sleep_us(), UINT64_MAX) << "a peer that kept pace changes nothing";

    ASSERT_NO_FATAL_FAILURE(sleep_through(deadline, 200));
    uint64_t halved = deadline.longest_sleep_us();
    EXPECT_GE(halved, 48'000u) << "a peer that stopped halves the longest sleep (102 ms slept)";
    EXPECT_LE(halved, 52'000u);
    deadline.forget_plan();
    deadline.plan(1000, 0, speed);
    EXPECT_LE(deadline.timeout_ms(), 52) << "the next sleep is no longer";

    ASSERT_TRUE(sleep_ends(deadline));
    deadline.plan(1000, 510, speed); // it kept pace through the shorter sleep
    EXPECT_EQ(deadline.longest_sleep_us(), halved + halved / 8);

    for (int i = 0; i < 8; ++i)
        ASSERT_NO_FATAL_FAILURE(sleep_through(deadline, 0));
    EXPECT_GE(deadline.longest_sleep_us(), GatherDeadline::shortest_sleep_us) << "never shorter than this";
    EXPECT_EQ(deadline.longest_sleep_us(), GatherDeadline::shortest_sleep_us);
}

TEST(GatherDeadline, OnATerminalEverySleepIsTheWholePiece)
{
    GatherDeadline deadline; // bytes there are bytes there: no ACKs to keep going
    ASSERT_NO_FATAL_FAILURE(sleep_through(deadline, 0));
    EXPECT_EQ(deadline.longest_sleep_us(), UINT64_MAX);
    deadline.forget_plan();
    deadline.plan(1000, 0, speed);
    EXPECT_GE(deadline.timeout_ms(), 90);
}

} // namespace

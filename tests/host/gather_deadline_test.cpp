// The sleep through the rest of a piece: how long it is (on a terminal a
// margin less than the piece's line time, on a socket, whose wait ends once
// the piece is whole, a margin more), when it is planned again, and on a
// socket how it keeps to the pace the peer shows. The line
// runs at 100,000 bit/s here, so a thousand bytes take 100 ms and the
// sleeps end within a test's patience; each wait is for the sleep's end.

#include "platform/host/gather_deadline.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(GatherDeadline, OnASocketAPieceThatCameFasterThanTheLineIsNotSleptThrough)
{
    GatherDeadline deadline;
    deadline.set_reads_acknowledge(true);
    EXPECT_TRUE(deadline.peer_paces());
    EXPECT_TRUE(deadline.peer_stalls()) << "a new connection asks for quick ACKs until a piece came in its sleep";

    // At 10,000 bit/s a piece of 1000 bytes takes a second: read whole at
    // once, it was not paced (a relay that sends a byte per segment, held
    // back only by the ACKs of a reader that does not read).
    constexpr uint32_t slow = 10'000;
    deadline.plan(1000, 0, slow);
    ASSERT_TRUE(deadline.sleeping());
    deadline.took(400);
    EXPECT_TRUE(deadline.peer_paces()) << "judged before the piece was whole";
    deadline.plan(600, 0, slow); // the same piece, less what was read
    deadline.took(600);
    EXPECT_FALSE(deadline.peer_paces());
    EXPECT_FALSE(deadline.peer_stalls()) << "it came whole within its sleep";
    deadline.plan(1000, 0, slow);
    EXPECT_FALSE(deadline.sleeping()) << "its next piece is taken as it comes";
    EXPECT_EQ(deadline.piece_left(), 1000u) << "and still timed";

    // A piece that takes its line time (100 ms here) brings the sleep back.
    deadline.forget_plan();
    RetryClock::time_point start = RetryClock::now();
    deadline.plan(1000, 0, speed);
    EXPECT_FALSE(deadline.sleeping());
    ASSERT_TRUE(test_support::wait_until(patience_ms, [&] { return RetryClock::now() - start >= std::chrono::milliseconds(100); }));
    deadline.took(1000);
    EXPECT_TRUE(deadline.peer_paces()) << "the piece took its line time";
    deadline.plan(1000, 0, speed);
    EXPECT_TRUE(deadline.sleeping());
    EXPECT_FALSE(deadline.peer_stalls()) << "no piece has outlasted its sleep yet";

    // Read only after its sleep ended: the peer waited for ACKs.
    ASSERT_TRUE(sleep_ends(deadline));
    deadline.took(900);
    deadline.plan(100, 0, speed);
    deadline.took(100);
    EXPECT_TRUE(deadline.peer_stalls());
    EXPECT_TRUE(deadline.peer_paces());

    GatherDeadline terminal; // a terminal's pieces are not timed
    terminal.plan(1000, 0, slow);
    terminal.took(1000);
    EXPECT_TRUE(terminal.peer_paces());
    EXPECT_EQ(terminal.piece_left(), 0u);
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

// The client's receive with a threshold, as kobc uses it, on a real
// pseudo-terminal and a real TCP connection: bytes that come in pieces are
// all taken, a receive whose bytes stop coming still times out (with what
// came kept), and every receive gives the descriptor back to every byte.

#include "client/client.h"
#include "support/line_pairs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
using namespace kob_client;

// The far end writes `bytes` in pieces of `piece`, a few milliseconds apart.
std::thread send_in_pieces(int fd, Bytes bytes, size_t piece)
{
    return std::thread([fd, bytes, piece] {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t count = std::min(piece, bytes.size() - at);
            if (::write(fd, bytes.data() + at, count) != static_cast<ssize_t>(count))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

enum class Kind { terminal, tcp };

Bytes numbered(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 5 + 1);
    return bytes;
}

class GatheredReceive : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        near = GetParam() == Kind::terminal ? pty.near : tcp.near;
        far = GetParam() == Kind::terminal ? pty.far : tcp.far;
        ASSERT_GE(near, 0);
        threshold.attach(near);
        line = {.fd = near, .timeout_ms = 300, .threshold = &threshold};
    }

    // The far end sends `block` in pieces of 7 bytes: one receive takes it
    // whole and gives the descriptor back to every byte.
    void expect_taken_whole_in_pieces(const Bytes& block)
    {
        std::thread sender = send_in_pieces(far, block, 7);
        Bytes got;
        EXPECT_EQ(receive_bytes(line, block.size(), got), ClientError::none);
        sender.join();
        EXPECT_EQ(got, block);
        EXPECT_EQ(threshold.current(), 1u);
    }

    RawPtyPair pty;
    LoopbackTcpPair tcp;
    int near = -1; // kobc's end
    int far = -1;
    ReceiveThreshold threshold;
    ClientLine line;
};

TEST_P(GatheredReceive, BytesInPiecesAreAllTakenAndTheThresholdIsOneAfterwards)
{
    expect_taken_whole_in_pieces(numbered(130));
}

TEST_P(GatheredReceive, BytesThatStopComingTimeOutWithWhatCameKept)
{
    Bytes half = numbered(40);
    std::thread sender = send_in_pieces(far, half, 10);
    Bytes got;
    EXPECT_EQ(receive_bytes(line, 80, got), ClientError::timeout);
    sender.join();
    EXPECT_EQ(got, half);
    EXPECT_EQ(threshold.current(), 1u) << "a receive that failed must give every byte back too";
    ASSERT_EQ(::write(far, "x", 1), 1);
    Answer<uint8_t> next = receive_byte(line);
    ASSERT_TRUE(next.ok()) << client_error_text(next.error);
    EXPECT_EQ(next.value, 'x');
}

// With the line's speed known, a receive on a terminal sleeps through the
// rest's line time first: a peer that does not pace (the whole block in
// one write), one that sends in pieces and one that goes away in the
// middle all end the receive as without the sleep.
TEST_P(GatheredReceive, WithTheLineSpeedKnownEveryPeerEndsTheReceiveAsBefore)
{
    line.bits_per_second = 19200;
    Bytes block = numbered(241);
    ASSERT_EQ(::write(far, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    Bytes at_once;
    EXPECT_EQ(receive_bytes(line, block.size(), at_once), ClientError::none);
    EXPECT_EQ(at_once, block);

    expect_taken_whole_in_pieces(block);

    ASSERT_EQ(::write(far, block.data(), 10), 10);
    ::close(far); // the far end goes away in the middle of the block
    (GetParam() == Kind::terminal ? pty.far : tcp.far) = -1;
    Bytes cut;
    EXPECT_NE(receive_bytes(line, block.size(), cut), ClientError::none);
    if (GetParam() == Kind::tcp) { // a terminal's hang-up flushes its input
        EXPECT_EQ(cut, Bytes(block.begin(), block.begin() + 10));
    }
}

// With a read-ahead buffer a receive takes what has come: a block's count
// byte brings the block behind it, the next receives start there, in
// order, and what is buffered counts as arrived for a quiet check and goes
// with a drain. Pieces and a sleep through the line time end as without.
TEST_P(GatheredReceive, AReadAheadKeepsWhatCameForTheNextReceive)
{
    ReceiveBuffer ahead;
    line.read_ahead = &ahead;
    line.bits_per_second = 19200;
    Bytes block = numbered(130);
    ASSERT_EQ(::write(far, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    Bytes got;
    ASSERT_EQ(receive_bytes(line, 1, got), ClientError::none);
    EXPECT_GT(ahead.size(), 0u) << "the block behind the count byte was not read with it";
    EXPECT_FALSE(line_is_quiet(line, 0));
    ASSERT_EQ(receive_bytes(line, block.size() - 1, got), ClientError::none);
    EXPECT_EQ(got, block);
    EXPECT_EQ(ahead.size(), 0u);

    expect_taken_whole_in_pieces(numbered(241));

    ASSERT_EQ(::write(far, "abc", 3), 3);
    Answer<uint8_t> first = receive_byte(line);
    ASSERT_TRUE(first.ok()) << client_error_text(first.error);
    EXPECT_EQ(first.value, 'a');
    drain_line(line);
    EXPECT_EQ(ahead.size(), 0u);
    EXPECT_TRUE(line_is_quiet(line, 50));

    Bytes half = numbered(40);
    ASSERT_EQ(::write(far, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    Bytes cut;
    EXPECT_EQ(receive_bytes(line, 80, cut), ClientError::timeout);
    EXPECT_EQ(cut, half);
    EXPECT_EQ(threshold.current(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, GatheredReceive, testing::Values(Kind::terminal, Kind::tcp),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::terminal ? "Terminal" : "Tcp");
                         });

} // namespace

// The client's receive with a threshold, as kobc uses it, on a real
// pseudo-terminal and a real TCP connection: bytes that come in pieces are
// all taken, a receive whose bytes stop coming still times out (with what
// came kept), and every receive gives the descriptor back to every byte.

#include "client/client.h"
#include "support/line_pairs.h"

#include <gtest/gtest.h>

#include <poll.h>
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

// The server's side of one whole-file read, scripted on the far end: the
// echo, then `blocks` blocks of 128 bytes, each written in two pieces split
// at every place in turn (after the count byte, inside the data, before
// the checksum, none), the second after a pause of none, once or twice the
// line time of its bytes at 38,400 bit/s; after every block exactly one
// answer byte is read, and after the end nothing more may come. So the
// receive's read-ahead, its sleep through the rest of a block and its wait
// for the last bytes meet every boundary a paced line can put between two
// deliveries, and a byte taken twice, lost or answered out of turn shows.
struct ScriptedRead {
    Bytes data;
    Bytes answers;
    bool head_ok = false;
    bool quiet_after = false;
};

bool read_exactly(int fd, uint8_t* bytes, size_t count, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (size_t at = 0; at < count;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t got = ::read(fd, bytes + at, count - at);
        if (got <= 0)
            return false;
        at += static_cast<size_t>(got);
    }
    return true;
}

constexpr uint32_t scripted_speed = 38400;

std::thread serve_read_split_everywhere(int fd, size_t blocks, ScriptedRead& script)
{
    return std::thread([fd, blocks, &script] {
        constexpr size_t block_bytes = 1 + BlockFormat::read_block_limit + 1;
        constexpr double byte_us = 10 * 1e6 / scripted_speed;
        uint8_t head[2 + 4];
        if (!read_exactly(fd, head, 2, 5000) || ::write(fd, &head[0], 1) != 1 || !read_exactly(fd, head + 2, 4, 5000))
            return;
        script.head_ok = head[0] == CommandCode::read;
        for (size_t block = 0; block < blocks; ++block) {
            Bytes bytes(block_bytes);
            bytes[0] = BlockFormat::read_block_limit;
            for (size_t i = 1; i <= BlockFormat::read_block_limit; ++i)
                bytes[i] = static_cast<uint8_t>((block * 131 + i * 7) >> (i % 3));
            bytes.back() = block_checksum(bytes.data() + 1, BlockFormat::read_block_limit);
            script.data.insert(script.data.end(), bytes.begin() + 1, bytes.end() - 1);
            size_t split = 1 + block % block_bytes; // 1 to 130: the second piece may be empty
            auto pause = std::chrono::microseconds(static_cast<int64_t>((block_bytes - split) * byte_us * (block % 3)));
            if (::write(fd, bytes.data(), split) != static_cast<ssize_t>(split))
                return;
            std::this_thread::sleep_for(pause); // the line carries the rest meanwhile
            ssize_t rest = static_cast<ssize_t>(block_bytes - split);
            if (rest > 0 && ::write(fd, bytes.data() + split, static_cast<size_t>(rest)) != rest)
                return;
            uint8_t answer = 0;
            if (!read_exactly(fd, &answer, 1, 5000))
                return;
            script.answers.push_back(answer);
        }
        uint8_t end = BlockFormat::end_of_read;
        if (::write(fd, &end, 1) != 1)
            return;
        pollfd wait = {fd, POLLIN, 0};
        script.quiet_after = ::poll(&wait, 1, 100) == 0;
    });
}

TEST_P(GatheredReceive, AReadOnAPacedLineTakesEveryBlockWholeWhereverItsDeliveriesSplit)
{
    ReceiveBuffer ahead;
    line.read_ahead = &ahead;
    line.bits_per_second = scripted_speed;
    line.timeout_ms = 5000;
    constexpr size_t blocks = 130; // every split, the pauses in turn
    ScriptedRead script;
    std::thread server = serve_read_split_everywhere(far, blocks, script);
    Answer<ReadData> read = read_file(line, 0, blocks * BlockFormat::read_block_limit);
    server.join();
    ASSERT_TRUE(script.head_ok);
    EXPECT_TRUE(read.ok()) << client_error_text(read.error) << " after " << read.value.data.size() << " bytes";
    EXPECT_EQ(read.value.data, script.data);
    EXPECT_EQ(script.answers, Bytes(blocks, BlockFormat::block_accepted)) << "one space per block, nothing else";
    EXPECT_TRUE(script.quiet_after) << "the client sent more than one answer per block";
    EXPECT_EQ(ahead.size(), 0u);
    EXPECT_EQ(threshold.current(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, GatheredReceive, testing::Values(Kind::terminal, Kind::tcp),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::terminal ? "Terminal" : "Tcp");
                         });

} // namespace

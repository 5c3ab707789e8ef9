// Block read and write through the real server: block sizes, checksums,
// stops and aborts, every byte value, and a full disk.

#include "e2e/fixture.h"

#include <numeric>

namespace e2e {
namespace {
using namespace kob_client;

// The sum runs in unsigned int and keeps its low 8 bits: FFh and 02h add up to 101h and give 01h.
// A count of 0 gives 0.
uint8_t sum_of(const uint8_t* data, size_t count)
{
    return static_cast<uint8_t>(std::accumulate(data, data + count, 0u) & 0xFF);
}

class BlockTransfer : public ServedDrives {
protected:
    // 300 bytes make two full read blocks and a short one: 128 + 128 + 44.
    Bytes content = pattern_bytes(300);

    void start_with_data(ServerOptions options = {})
    {
        a.write("DATA.BIN", content);
        start(std::move(options));
    }
    // A failed assertion here returns from this helper alone; the calling test runs on and fails
    // at its next check.
    void open_data(uint8_t handle, uint8_t mode)
    {
        ASSERT_TRUE(open_file(line(), handle, 0, mode, name("DATA.BIN")).ok());
    }
    // This is a request of its own and leaves its own mark on the console, so a test compares the
    // console text before it calls this.
    uint32_t position_of(uint8_t handle) { return handle_info(line(), handle).value.position; }
};

TEST_F(BlockTransfer, ReadComesInBlocksOfAtMost128)
{
    start_with_data();
    struct Case {
        uint32_t length;
        std::vector<size_t> blocks;
    };
    // The length asked for is a limit: 200 gives 128 + 72, while 1000 runs past the 300-byte file
    // and gives 128 + 128 + 44. An exact 128 is one block with no empty block after it.
    const Case cases[] = {{200, {128, 72}}, {1000, {128, 128, 44}}, {128, {128}}, {1, {1}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "length " << test.length);
        // Handle 0 is opened again in each round, which puts its position back to 0. Without that
        // the second case would start at byte 200, where the first one ended.
        open_data(0, OpenMode::read);
        Answer<ReadData> read = read_file(line(), 0, test.length);
        ASSERT_TRUE(read.ok()) << client_error_text(read.error);
        EXPECT_EQ(read.value.blocks, test.blocks);
        size_t total = std::min<size_t>(test.length, content.size());
        EXPECT_EQ(hex(read.value.data), hex(Bytes(content.begin(), content.begin() + static_cast<long>(total))));
        EXPECT_EQ(position_of(0), total);
        // The 00h in the place of a next block's count ends the transfer.
        EXPECT_EQ(read.bytes.back(), 0x00);
    }
}

TEST_F(BlockTransfer, ABlockCarriesItsCountDataAndChecksum)
{
    start_with_data();
    open_data(0, OpenMode::read);
    Answer<ReadData> read = read_file(line(), 0, 3);
    // The request code comes back first, then the count, the data, the sum over the data alone
    // (the count is not in it), and the 00h that ends the read.
    Bytes expected = {0x23, 3, content[0], content[1], content[2], sum_of(content.data(), 3), 0x00};
    EXPECT_EQ(hex(read.bytes), hex(expected));
}

TEST_F(BlockTransfer, ReadOfNothingMakesNoDosRead)
{
    start_with_data();
    // Handle 5 was never opened: a length of 0 still ends well.
    Answer<ReadData> read = read_file(line(), 5, 0);
    // The code and the end mark come without a block between them, and the unopened handle is not
    // reported.
    EXPECT_EQ(hex(read.bytes), hex(bytes({0x23, 0x00})));
    EXPECT_TRUE(read.ok());
}

TEST_F(BlockTransfer, ReadAtTheEndOfTheFileEndsAtOnce)
{
    start_with_data();
    open_data(0, OpenMode::read);
    // Origin 2 with offset 0 is the end of the file, so nothing is left to read from there.
    ASSERT_TRUE(seek(line(), 0, 2, 0).ok());
    Answer<ReadData> read = read_file(line(), 0, 100);
    EXPECT_EQ(hex(read.bytes), hex(bytes({0x23, 0x00})));
}

TEST_F(BlockTransfer, AStopWith21LeavesThePositionAfterTheRefusedBlock)
{
    start_with_data();
    open_data(0, OpenMode::read);
    size_t from = console_size();
    // Blocks count from 0, so the client takes the first block and refuses the second. Both had
    // been read from the file by then, which is why the position is 256 and not 128.
    Answer<ReadData> read = read_file(line(), 0, 300, {.stop_at_block = 1});
    EXPECT_EQ(read.error, ClientError::refused);
    EXPECT_EQ(read.bytes.back(), 0xFF);
    EXPECT_EQ(read.value.blocks, (std::vector<size_t>{128, 128}));
    // R is the request, the dot the accepted block, x the block refused with 21h, and "!" on its
    // own line the failed request.
    EXPECT_EQ(console_from(from), "R.x\n!\n");
    EXPECT_EQ(position_of(0), 256u);
}

TEST_F(BlockTransfer, AnyOtherAnswerStopsWithoutAMark)
{
    start_with_data();
    open_data(0, OpenMode::read);
    size_t from = console_size();
    // The very first block is answered with 41h: the console shows neither a dot nor an x for it,
    // just the failure.
    Answer<ReadData> read = read_file(line(), 0, 300, {.stop_at_block = 0, .stop_answer = 0x41});
    EXPECT_EQ(read.error, ClientError::refused);
    EXPECT_EQ(console_from(from), "R\n!\n");
}

TEST_F(BlockTransfer, BothReadCodesSendTheSameBytes)
{
    start_with_data();
    open_data(0, OpenMode::read);
    Answer<ReadData> first = read_file(line(), 0, 1000);
    // Opening again takes the position back to 0, so that both reads cover the same 300 bytes. It
    // comes before the console size is taken, which keeps its mark out of the comparison.
    open_data(0, OpenMode::read);
    size_t from = console_size();
    Answer<ReadData> second = read_file(line(), 0, 1000, {.code = Code::read_second_form});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.bytes[0], 0x23);
    EXPECT_EQ(second.bytes[0], 0x27);
    // The first byte is left out because it repeats the request code, the one byte in which the
    // two answers differ.
    EXPECT_EQ(hex(Bytes(first.bytes.begin() + 1, first.bytes.end())), hex(Bytes(second.bytes.begin() + 1, second.bytes.end())));
    EXPECT_EQ(console_from(from), "V...");
}

TEST_F(BlockTransfer, ReadOnAWriteOnlyHandleFailsAtTheFirstBlock)
{
    start_with_data();
    open_data(0, OpenMode::write);
    Answer<ReadData> read = read_file(line(), 0, 10);
    // The open itself succeeds; the refusal comes with the read, as FFh where the first block's
    // count would stand.
    EXPECT_EQ(hex(read.bytes), hex(bytes({0x23, 0xFF})));
}

TEST_F(BlockTransfer, WriteOfAFullBlockAnswersOnceAndEndsSilently)
{
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("OUT.BIN")).ok());
    // 239 (EFh) is the longest block, since a count from 240 up means an abort.
    Bytes data = pattern_bytes(239, 7);
    size_t from = console_size();
    Reply reply = write_file(line(), 0, data);
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x24, 0x20})));
    // The end (00h and one byte) gets no answer: the next request's answer
    // is the next thing on the line.
    Answer<HandleInfo> info = handle_info(line(), 0);
    // Mode 03h, then position and length in three bytes each, low byte first: both are 239 (EFh),
    // so the block is in the file's length before the handle is closed.
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0x2A, 0x03, 239, 0, 0, 239, 0, 0})));
    EXPECT_EQ(hex(a.read("OUT.BIN")), hex(data));
    EXPECT_EQ(console_from(from), "W.I");
}

TEST_F(BlockTransfer, ABadChecksumIsRefusedAndTheResentBlockWrittenOnce)
{
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("OUT.BIN")).ok());
    Bytes data = bytes("written once");
    size_t from = console_size();
    ASSERT_TRUE(write_begin(line(), 0).ok());
    // Adding 1 and cutting to a byte differs from the true sum in every case, even for FFh, which
    // becomes 00h.
    Answer<uint8_t> bad = write_block_with_checksum(line(), data, static_cast<uint8_t>(sum_of(data.data(), data.size()) + 1));
    EXPECT_EQ(bad.value, 0x21);
    Answer<uint8_t> good = write_block(line(), data);
    EXPECT_EQ(good.value, 0x20);
    ASSERT_EQ(write_end(line()), ClientError::none);
    ASSERT_TRUE(close_file(line(), 0).ok());
    EXPECT_EQ(hex(a.read("OUT.BIN")), hex(data));
    // The x is the refused block and the dot the resent one, both within a single W: a bad
    // checksum does not end the write request.
    EXPECT_EQ(console_from(from), "Wx.C");
}

TEST_F(BlockTransfer, ALengthOf240OrMoreAbortsTheWrite)
{
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("OUT.BIN")).ok());
    // The two ends of the abort range, 240 and 255.
    for (uint8_t length : {0xF0, 0xFF}) {
        ASSERT_TRUE(write_begin(line(), 0).ok());
        Answer<uint8_t> abort = write_abort(line(), length);
        EXPECT_TRUE(abort.ok()) << client_error_text(abort.error);
        // Nothing more was taken for the request: the next one is served.
        EXPECT_EQ(hex(seek(line(), 0, 0, 0).bytes), hex(bytes({0x29, 0x29, 0, 0, 0})));
    }
    EXPECT_TRUE(a.read("OUT.BIN").empty());
}

TEST_F(BlockTransfer, WriteOnAReadOnlyHandleFailsAfterTheBlock)
{
    start_with_data();
    open_data(0, OpenMode::read);
    // The begin is answered well even though the handle cannot be written. The refusal comes after
    // the block has been sent, so a client must be ready for it there.
    ASSERT_TRUE(write_begin(line(), 0).ok());
    Answer<uint8_t> answer = write_block(line(), bytes("no"));
    EXPECT_EQ(answer.error, ClientError::refused);
    EXPECT_EQ(hex(a.read("DATA.BIN")), hex(content));
}

TEST_F(BlockTransfer, WriteOnAClosedHandleFails)
{
    start();
    // Handle 3 was never opened, and still the begin succeeds: the handle's state shows in the
    // answer to the block.
    ASSERT_TRUE(write_begin(line(), 3).ok());
    EXPECT_EQ(write_block(line(), bytes("no")).error, ClientError::refused);
}

// Flow-control, line-editing and end-of-file characters must pass both ways
// untouched: the line is raw.
TEST_F(BlockTransfer, EveryByteValueCrossesBothWaysUnchanged)
{
    Bytes data;
    for (int value = 0; value < 256; ++value)
        data.push_back(static_cast<uint8_t>(value));
    // Sixteen runs of 300 follow the 256 single values, 5,056 bytes in all. A run of 300 holds at
    // least one whole 128-byte read block wherever it starts.
    for (uint8_t run_byte : {0x03, 0x0D, 0x0A, 0x11, 0x13, 0x1A, 0x7F, 0xFF, 0x00, 0x1B, 0x04, 0x1C, 0x15, 0x17, 0x12, 0x16})
        data.insert(data.end(), 300, run_byte);
    a.write("ALL.BIN", data);
    start();

    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("ALL.BIN")).ok());
    Answer<ReadData> read = read_file(line(), 0, static_cast<uint32_t>(data.size()));
    ASSERT_TRUE(read.ok()) << client_error_text(read.error);
    EXPECT_TRUE(read.value.data == data);

    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("BACK.BIN")).ok());
    Reply written = write_file(line(), 1, data);
    ASSERT_TRUE(written.ok()) << client_error_text(written.error);
    ASSERT_TRUE(close_file(line(), 1).ok());
    EXPECT_TRUE(a.read("BACK.BIN") == data);

    // Whole blocks of one run_byte byte in the other direction too.
    for (uint8_t run_byte : {0x03, 0x11, 0x13, 0xFF}) {
        ASSERT_TRUE(create_file(line(), 2, 0, 0x20, name("RUN.BIN")).ok());
        // 717 bytes from the start of a file are exactly three full blocks of 239, each made of
        // the one value.
        Bytes run(239 * 3, run_byte);
        ASSERT_TRUE(write_file(line(), 2, run).ok());
        ASSERT_TRUE(close_file(line(), 2).ok());
        EXPECT_TRUE(a.read("RUN.BIN") == run) << int(run_byte);
    }
}

TEST_F(BlockTransfer, MarksOffKeepsTheBytesAndHidesTheMarks)
{
    start_with_data({.arguments = {"-M"}});
    open_data(0, OpenMode::read);
    size_t from = console_size();
    // With marks on, this same stopped read shows "R.x" and "!" on the console.
    Answer<ReadData> read = read_file(line(), 0, 300, {.stop_at_block = 1});
    EXPECT_EQ(read.bytes.back(), 0xFF);
    EXPECT_EQ(console_from(from), "");
}

// A write block whose bytes were still arriving when the server began to
// quit reads as FFh where they did not come: it is never written.
TEST_F(BlockTransfer, ABlockCutShortByQuittingIsNotWritten)
{
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("OUT.BIN")).ok());
    ASSERT_TRUE(write_begin(line(), 0).ok());
    Bytes first = pattern_bytes(100, 3);
    ASSERT_EQ(write_block(line(), first).value, 0x20);
    // The count byte promises 100 bytes but 50 follow, so the server is still waiting for the
    // other 50 and the checksum when "q" is typed.
    Bytes half = {100};
    half.insert(half.end(), 50, 0xAA);
    ASSERT_EQ(send_bytes(line(), half), ClientError::none);
    server->type("q");
    EXPECT_EQ(server->wait_for_exit(), 0);
    // The acknowledged first block stays in the file, and none of the AAh bytes may follow it.
    EXPECT_EQ(hex(a.read("OUT.BIN")), hex(first));
}

// --- A full disk -------------------------------------------------------------

void expect_kept_prefix(const Bytes& on_disk, const Bytes& accepted, const Bytes& sent)
{
    // The file may hold more than was accepted, because a refused block can be written in part. It
    // must hold less than was sent, or nothing was refused.
    EXPECT_GE(on_disk.size(), accepted.size());
    EXPECT_LT(on_disk.size(), sent.size());
    EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), sent.begin())) << "the file holds what was sent";
}

TEST_F(BlockTransfer, AFullFileSystemRefusesTheBlockAndKeepsWhatWasWritten)
{
    SmallFileSystem small(64 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    // This file is on the small file system before the server fills it, so the last check shows
    // that running out of room left other files alone.
    Bytes kept = pattern_bytes(5000, 99);
    small.dir().write("KEEP.BIN", kept);
    start({.directories = {small.dir().path()}});

    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("BIG.BIN")).ok());
    Bytes accepted, sent;
    // 200 KiB is more than the 64 KiB file system can hold, so a refusal has to come before the
    // data runs out.
    write_until_refused(line(), 0, 11, 200 * 1024, accepted, sent);
    // A single byte on the full disk: written count 0, and no failure.
    Answer<uint8_t> put = put_byte(line(), 0, 0x55);
    // The answer is a count of 0, unlike the FFh that a handle closed to writing gets.
    EXPECT_EQ(hex(put.bytes), hex(bytes({0x26, 0x00})));
    EXPECT_TRUE(close_file(line(), 0).ok());

    expect_kept_prefix(small.dir().read("BIG.BIN"), accepted, sent);
    EXPECT_TRUE(small.dir().read("KEEP.BIN") == kept);
}

TEST_F(BlockTransfer, AFileSizeLimitRefusesTheBlockAndKeepsWhatWasWritten)
{
    // At 5000 bytes this file is already longer than the server's limit of 3000, and it must come
    // through unchanged.
    Bytes kept = pattern_bytes(5000, 99);
    a.write("KEEP.BIN", kept);
    start({.file_size_limit = 3000});

    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("BIG.BIN")).ok());
    Bytes accepted, sent;
    write_until_refused(line(), 0, 11, 20000, accepted, sent);
    EXPECT_TRUE(close_file(line(), 0).ok());
    Bytes on_disk = a.read("BIG.BIN");
    // The limit falls inside a block: twelve blocks of 239 end at 2868, so with full blocks the
    // thirteenth is refused while 132 bytes of it stay in the file.
    EXPECT_EQ(on_disk.size(), 3000u);
    expect_kept_prefix(on_disk, accepted, sent);
    EXPECT_TRUE(a.read("KEEP.BIN") == kept);
    // Reaching the limit must not end the server: it is still there to be stopped, with status 0.
    EXPECT_EQ(server->stop(), 0);
}

} // namespace
} // namespace e2e

// Get, peek and put byte, seek and handle information through the real
// server.

#include "e2e/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace e2e {
namespace {
using namespace kob_client;

class ByteAccess : public ServedDrives {
protected:
    void open_as(uint8_t handle, const char* file, uint8_t mode)
    {
        ASSERT_TRUE(open_file(line(), handle, 0, mode, name(file)).ok()) << file;
    }
    // The answer carries 24 bits, so a position past 16 MiB reads as FFFFFFh here and cannot be
    // told from another one.
    uint32_t position_of(uint8_t handle) { return handle_info(line(), handle).value.position; }
};

TEST_F(ByteAccess, GetByteWalksToTheEndOfTheFile)
{
    a.write("ABC.TXT", "abc");
    start();
    open_as(0, "ABC.TXT", OpenMode::read);
    // The answer is the request code, a count of 1 and the byte itself.
    EXPECT_EQ(hex(get_byte(line(), 0).bytes), hex(bytes({0x25, 1, 'a'})));
    EXPECT_EQ(hex(get_byte(line(), 0).bytes), hex(bytes({0x25, 1, 'b'})));
    EXPECT_EQ(hex(get_byte(line(), 0).bytes), hex(bytes({0x25, 1, 'c'})));
    Answer<ByteRead> end = get_byte(line(), 0);
    EXPECT_TRUE(end.ok());
    // The end of the file is a count of 0 in an answer that is still ok, and the position stays at
    // 3.
    EXPECT_EQ(end.value.count, 0);
    EXPECT_EQ(position_of(0), 3u);
}

TEST_F(ByteAccess, PeekLeavesThePositionWhereItWas)
{
    a.write("ABC.TXT", "abc");
    start();
    open_as(0, "ABC.TXT", OpenMode::read);
    EXPECT_EQ(hex(peek_byte(line(), 0).bytes), hex(bytes({0x28, 1, 'a'})));
    EXPECT_EQ(hex(peek_byte(line(), 0).bytes), hex(bytes({0x28, 1, 'a'})));
    // The get returns the byte that both peeks showed and is the first request here to move the
    // position, from 0 to 1.
    EXPECT_EQ(hex(get_byte(line(), 0).bytes), hex(bytes({0x25, 1, 'a'})));
    EXPECT_EQ(position_of(0), 1u);

    // At the end of the file, a peek answers count 0 and moves nothing.
    ASSERT_TRUE(seek(line(), 0, 2, 0).ok());
    Answer<ByteRead> peek = peek_byte(line(), 0);
    EXPECT_TRUE(peek.ok());
    EXPECT_EQ(peek.value.count, 0);
    EXPECT_EQ(get_byte(line(), 0).value.count, 0);
    EXPECT_EQ(position_of(0), 3u);
}

TEST_F(ByteAccess, GetOnAHandleThatCannotReadAnswersZeroThenTheErrorByte)
{
    a.write("ABC.TXT", "abc");
    start();
    open_as(0, "ABC.TXT", OpenMode::write);
    size_t from = console_size();
    // A count of 0 also stands for the end of the file, so it is the FFh after it that makes this
    // a failure.
    EXPECT_EQ(hex(get_byte(line(), 0).bytes), hex(bytes({0x25, 0x00, 0xFF})));
    EXPECT_EQ(hex(peek_byte(line(), 0).bytes), hex(bytes({0x28, 0x00, 0xFF})));
    EXPECT_EQ(hex(get_byte(line(), 7).bytes), hex(bytes({0x25, 0x00, 0xFF}))); // never opened
    // G marks a get and B a peek, each followed by "!" on a line of its own. The handle that was
    // never opened looks the same as the write-only one.
    EXPECT_EQ(console_from(from), "G\n!\nB\n!\nG\n!\n");
}

TEST_F(ByteAccess, PutByteWritesAtThePosition)
{
    a.write("ABC.TXT", "abc");
    start();
    open_as(0, "ABC.TXT", OpenMode::read_write);
    // From position 1 the Z replaces the b and leaves the position at 2. The second put, at the
    // end, makes the file longer: "abc" becomes "aZc" and then "aZc!".
    ASSERT_TRUE(seek(line(), 0, 0, 1).ok());
    EXPECT_EQ(hex(put_byte(line(), 0, 'Z').bytes), hex(bytes({0x26, 0x01})));
    EXPECT_EQ(position_of(0), 2u);
    ASSERT_TRUE(seek(line(), 0, 2, 0).ok());
    EXPECT_EQ(hex(put_byte(line(), 0, '!').bytes), hex(bytes({0x26, 0x01})));
    EXPECT_EQ(handle_info(line(), 0).value.length, 4u); // grown at once for the handle
    ASSERT_TRUE(close_file(line(), 0).ok());
    EXPECT_EQ(hex(a.read("ABC.TXT")), hex(bytes("aZc!")));
}

TEST_F(ByteAccess, PutOnAReadOnlyOrClosedHandleFails)
{
    a.write("ABC.TXT", "abc");
    start();
    open_as(0, "ABC.TXT", OpenMode::read);
    // FFh stands where the written count would be; a put that succeeds has 01h there.
    EXPECT_EQ(hex(put_byte(line(), 0, 'Z').bytes), hex(bytes({0x26, 0xFF})));
    EXPECT_EQ(hex(put_byte(line(), 9, 'Z').bytes), hex(bytes({0x26, 0xFF})));
    EXPECT_EQ(hex(a.read("ABC.TXT")), hex(bytes("abc")));
}

TEST_F(ByteAccess, SeekByOrigin)
{
    a.write("DATA.BIN", pattern_bytes(1000));
    start();
    open_as(0, "DATA.BIN", OpenMode::read);
    // Origin 0 counts from the start. The new position comes back low byte first, so 256 is 00 01
    // 00.
    EXPECT_EQ(hex(seek(line(), 0, 0, 0x000100).bytes), hex(bytes({0x29, 0x29, 0x00, 0x01, 0x00})));
    // From the current position the offset is a signed 24-bit number: FFFFFFh is -1, which gives
    // 256 - 1 = 255, and the next seek gives 255 + 16 = 271 (10Fh).
    EXPECT_EQ(seek(line(), 0, 1, 0xFFFFFF).value, 0xFFu); // back one byte
    EXPECT_EQ(seek(line(), 0, 1, 0x000010).value, 0x10Fu);
    EXPECT_EQ(seek(line(), 0, 2, 0).value, 1000u);
    // From the end the offset counts backwards: 1000 - 10 = 990.
    EXPECT_EQ(seek(line(), 0, 2, 10).value, 990u);
    EXPECT_EQ(position_of(0), 990u);
}

TEST_F(ByteAccess, SeekBackEightMebibytesFromTheCurrentPosition)
{
    a.write("BIG.BIN", "");
    // Growing the file by truncate gives it 9 MiB without writing them; the next seek goes to
    // 900000h, exactly its end.
    ASSERT_EQ(::truncate(a.file("BIG.BIN").c_str(), 9 * 1024 * 1024), 0);
    start();
    open_as(0, "BIG.BIN", OpenMode::read);
    ASSERT_EQ(seek(line(), 0, 0, 0x900000).value, 0x900000u);
    // 800000h is the lowest signed 24-bit value. 900000h - 800000h is 100000h, sent as 00 00 10;
    // taken as a positive offset it would land past 16 MiB and be answered with FF FF FF.
    Answer<uint32_t> back = seek(line(), 0, 1, 0x800000); // 00 00 80: -8,388,608
    EXPECT_EQ(hex(back.bytes), hex(bytes({0x29, 0x29, 0x00, 0x00, 0x10})));
}

TEST_F(ByteAccess, SeekWithAnUnknownOriginIsRefusedAfterAllFourBytes)
{
    a.write("DATA.BIN", pattern_bytes(10));
    start();
    open_as(0, "DATA.BIN", OpenMode::read);
    ASSERT_TRUE(seek(line(), 0, 0, 4).ok());
    // Origins 0 to 2 are known, 3 is not. Offset bytes left on the line would be taken for the
    // next request, and the position check below would then fail.
    EXPECT_EQ(hex(seek(line(), 0, 3, 0x010203).bytes), hex(bytes({0x29, 0xFF})));
    // The offset bytes were taken: the next request is served as such.
    EXPECT_EQ(position_of(0), 4u);
    EXPECT_EQ(hex(seek(line(), 5, 0, 0).bytes), hex(bytes({0x29, 0xFF}))); // a closed handle
}

TEST_F(ByteAccess, HandleInformationGivesModePositionAndLength)
{
    a.write("DATA.BIN", pattern_bytes(300));
    start();
    open_as(0, "DATA.BIN", OpenMode::write);
    ASSERT_TRUE(seek(line(), 0, 0, 5).ok());
    Answer<HandleInfo> info = handle_info(line(), 0);
    // Mode 02h is write, the position is 5, and the length 2C 01 00 is 12Ch, or 300.
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0x2A, 0x02, 0x05, 0x00, 0x00, 0x2C, 0x01, 0x00})));
    EXPECT_EQ(hex(handle_info(line(), 0).bytes), hex(info.bytes)); // the position is still 5
    EXPECT_EQ(hex(handle_info(line(), 6).bytes), hex(bytes({0x2A, 0xFF})));
}

TEST_F(ByteAccess, NameInformationAnswersFromTheSnapshot)
{
    a.write("DATA.BIN", "x");
    start();
    open_as(3, "DATA.BIN", OpenMode::read);
    ASSERT_TRUE(close_file(line(), 3).ok());
    // After the close it still answers: it needs only the record's name.
    Answer<NameInfo> closed = name_info(line(), 3);
    // The name is padded with blanks to eight characters and the extension to three, with no dot
    // between them; one more byte, 20h, follows.
    EXPECT_EQ(hex(closed.bytes), hex(bytes({0x2A, 0x2A, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 0x20})));

    // A file made on the handle and not yet closed is not in the snapshot.
    ASSERT_TRUE(create_file(line(), 4, 0, 0x20, name("NEW.BIN")).ok());
    EXPECT_EQ(hex(name_info(line(), 4).bytes), hex(bytes({0x2A, 0xFF})));

    // A name with "?" answers with the entry's own name.
    ASSERT_EQ(hex(open_file(line(), 5, 0, OpenMode::read, raw_name("DA??    B?N")).bytes), hex(bytes({0x21, 0xFF})));
    EXPECT_EQ(hex(name_info(line(), 5).bytes), hex(closed.bytes));
}

TEST_F(ByteAccess, AnUnknownInformationSubFunctionIsRefused)
{
    start();
    // The request goes out as raw bytes with no file open, and its refusal is the code and a
    // single FFh.
    ASSERT_EQ(send_bytes(line(), bytes({0x2A, 0x00, 0x02})), ClientError::none);
    Bytes reply;
    ASSERT_EQ(receive_bytes(line(), 2, reply), ClientError::none);
    EXPECT_EQ(hex(reply), hex(bytes({0x2A, 0xFF})));
}

TEST_F(ByteAccess, LengthsAndPositionsBeyond24BitsGoOutAsFFFFFF)
{
    a.write("HUGE.BIN", "");
    ASSERT_EQ(::truncate(a.file("HUGE.BIN").c_str(), 20'000'000), 0);
    start();
    // The hex text takes three characters for each byte, so this skips the first seven bytes of
    // the answer and leaves the last three, the length.
    EXPECT_EQ(hex(entry_info_get(line(), 0, name("HUGE.BIN")).bytes).substr(3 * 7), "FF FF FF ");
    open_as(0, "HUGE.BIN", OpenMode::read);
    Answer<HandleInfo> info = handle_info(line(), 0);
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0x2A, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(hex(seek(line(), 0, 2, 0).bytes), hex(bytes({0x29, 0x29, 0xFF, 0xFF, 0xFF})));
    // Sixteen bytes before the end is 19,999,984, still above FFFFFFh (16,777,215), so the answer
    // is the same as for the end itself.
    EXPECT_EQ(hex(seek(line(), 0, 2, 16).bytes), hex(bytes({0x29, 0x29, 0xFF, 0xFF, 0xFF})));
    EXPECT_EQ(hex(handle_info(line(), 0).bytes), hex(bytes({0x2A, 0x2A, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

TEST_F(ByteAccess, AFileOfFiveGibibytesAnswersHandleInformationAsAFilePastSixteenMebibytes)
{
    a.write("HUGE.BIN", "");
    // The size is widened to off_t before the shift, as 5 << 30 does not fit an int. Its low 24
    // bits are 7, so a length that was merely cut short would show up as 7.
    ASSERT_EQ(::truncate(a.file("HUGE.BIN").c_str(), (off_t{5} << 30) + 7), 0); // sparse: takes no room
    start();
    ASSERT_TRUE(kob_client::open_file(line(), 0, 0, OpenMode::read, name("HUGE.BIN")).ok());
    kob_client::Answer<kob_client::HandleInfo> info = kob_client::handle_info(line(), 0);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value.position, 0u);
    EXPECT_EQ(info.value.length, 0xFFFFFFu); // FF FF FF, as for any file past 16 MiB
    EXPECT_EQ(kob_client::seek(line(), 0, 2, 0).value, 0xFFFFFFu);
    // A seek from the start works from any position, and its result is exact again because it fits
    // in 24 bits.
    EXPECT_EQ(kob_client::seek(line(), 0, 0, 100).value, 100u);
    info = kob_client::handle_info(line(), 0);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value.position, 100u); // handle information leaves the position where it was
    ASSERT_TRUE(kob_client::close_file(line(), 0).ok());
}

// Past 4 GiB the server keeps the exact position through every request
// that moves it and back: a byte put after them lands where the handle
// stood, whatever the wire can say of that position.
TEST_F(ByteAccess, PastFourGibibytesAPutByteLandsWhereTheHandleStands)
{
    const uint64_t size = (uint64_t{5} << 30) + 7;
    const std::string tail = "the last sixteen"; // the file's last 16 bytes
    // One round of the test: the seek that places the handle, and the exact offset at which the
    // put byte must then be found in the file.
    struct Case {
        const char* what;
        uint8_t origin; // of the seek before the rest
        uint32_t offset;
        bool peek_first; // a peek, which steps back over the byte it read
        uint64_t lands_at;
    };
    const Case cases[] = {
        {"the end", 2, 0, false, size},
        {"ten before the end", 2, 10, false, size - 10},
        {"ten before the end, after a peek", 2, 10, true, size - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.write("HUGE.BIN", "head");
        int fd = ::open(a.file("HUGE.BIN").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writing the last 16 bytes at their offset gives the file its full size and leaves a hole
        // of zeros between "head" and the tail.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
                  static_cast<ssize_t>(tail.size())); // sparse: takes no room
        ::close(fd);
        start();
        ASSERT_TRUE(kob_client::open_file(line(), 0, 0, OpenMode::read_write, name("HUGE.BIN")).ok());
        ASSERT_TRUE(kob_client::seek(line(), 0, c.origin, c.offset).ok());
        if (c.peek_first) {
            ASSERT_TRUE(kob_client::peek_byte(line(), 0).ok());
        }
        // This request comes between the seek and the put on purpose of the check: it too must
        // leave the exact position alone, though its answer can say no more than FFFFFFh.
        kob_client::Answer<kob_client::HandleInfo> info = kob_client::handle_info(line(), 0);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info.value.length, 0xFFFFFFu);
        EXPECT_EQ(hex(kob_client::put_byte(line(), 0, '!').bytes), hex(bytes({0x26, 0x01})));
        ASSERT_TRUE(kob_client::close_file(line(), 0).ok());
        // The server is stopped before the file is examined, and the reset lets the next round
        // start a new one.
        EXPECT_EQ(server->stop(), 0);
        server.reset();

        std::string expected_tail = tail;
        // A byte put at the end makes the file one longer; one put inside it leaves the size as it
        // was.
        uint64_t expected_size = std::max(size, c.lands_at + 1);
        // Ten before the end is index 16 - 10 = 6 of the tail, so "the last sixteen" becomes "the
        // la!t sixteen".
        if (c.lands_at < size)
            expected_tail[c.lands_at - (size - tail.size())] = '!';
        fd = ::open(a.file("HUGE.BIN").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        EXPECT_EQ(static_cast<uint64_t>(status.st_size), expected_size);
        char head[4] = {};
        EXPECT_EQ(::pread(fd, head, sizeof head, 0), 4);
        EXPECT_EQ(std::string(head, 4), "head");
        // The bytes around the one written: 4 GiB - 1 is untouched, the tail is as it was but for the one byte.
        char at_limit = 'x';
        // The offset is the highest that 32 bits can hold and lies in the hole, so it must read as
        // zero. The variable starts as 'x', which a read that fails would leave there.
        EXPECT_EQ(::pread(fd, &at_limit, 1, 0xFFFFFFFF), 1);
        EXPECT_EQ(at_limit, '\0');
        // There is room for one byte more than the tail, so a byte added at the end is seen, and
        // so is one added by mistake in the other cases.
        std::string read_tail(tail.size() + 1, '\0');
        ssize_t got = ::pread(fd, read_tail.data(), read_tail.size(), static_cast<off_t>(size - tail.size()));
        // The text is cut to what was read: 16 bytes, or 17 if the file grew. A failed read
        // returns -1 and becomes an empty text.
        read_tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
        EXPECT_EQ(read_tail, c.lands_at < size ? expected_tail : expected_tail + "!");
        ::close(fd);
        ::unlink(a.file("HUGE.BIN").c_str());
    }
}

} // namespace
} // namespace e2e

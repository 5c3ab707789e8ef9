// The file services on real directories: create, open, close, read,
// write, seek, date and time, attributes, rename, delete and free space.

#include "support/host_backends.h"
#include "dos_fixture.h"
#include "support/file_size_limit.h"
#include "support/mounted_file_system.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using ::testing::ElementsAre;

namespace {

// Checks the file services from both sides: a test prepares host files through the directory
// object of a drive, calls the DOS services with DOS paths, and then compares the DOS answer with
// what the host holds. The helpers read, write and look up attributes through the same services,
// so a test states only what it expects. The cases of a table run in order against one directory,
// and in some tables a row depends on what earlier rows left behind. The umask is held fixed for
// the length of a test because host modes are compared bit by bit.
class FilesTest : public DosDrivesTest {
protected:
    // The umask belongs to the whole process, so it is set here and put back by the destructor.
    // With 022 a new file gets 0666 & ~022 = 0644; under a user's own 077 it would get 0600 and
    // the mode checks would fail.
    FilesTest() : saved_umask_(::umask(022)) {}
    ~FilesTest() override { ::umask(saved_umask_); }

    // Reads from where the file pointer stands, so a caller that has just written must move the
    // pointer back first. An error ends the loop as the end of the file does: what was gathered so
    // far comes back, and a read that fails at once looks like an empty file.
    std::string read_all(uint16_t handle)
    {
        std::string text;
        char buffer[64];
        for (;;) {
            // An 8-byte file takes two passes: one answers 8 bytes, the next answers 0 and ends
            // the loop.
            DosResult<uint16_t> got = dos.read(handle, buffer, sizeof buffer);
            if (!got.ok() || got.value == 0)
                return text;
            text.append(buffer, got.value);
        }
    }
    // A short write is a success in DOS, told only by the count, so it is turned into write_fault
    // here and callers need to compare one value only. The text must stay below 65536 bytes: the
    // length is cast to 16 bits, and 65536 would go out as a write of 0 bytes.
    DosError write_text(uint16_t handle, const std::string& text)
    {
        DosResult<uint16_t> written = dos.write(handle, text.data(), static_cast<uint16_t>(text.size()));
        if (written.ok() && written.value != text.size())
            return DosError::write_fault;
        return written.error;
    }
    // The search mask 0x37 holds each attribute bit from 0x01 to 0x20 except the volume label's
    // 0x08, so hidden, system and directory entries are found too. 0xFF means that nothing was
    // found. A name with wildcards gives the attributes of its first match.
    uint8_t attributes_of(const std::string& name)
    {
        FindRecord record;
        if (dos.find_first(name.c_str(), 0x37, record) != DosError::none)
            return 0xFF;
        return found_in(record).attributes;
    }

private:
    mode_t saved_umask_;
};

TEST_F(FilesTest, CreateMakesNewFilesUnderTheirDosName)
{
    struct Case {
        const char* path;
        const char* host_name;
    };
    // In the code page 932 row the second byte of the character is 5Ch, the same value as the
    // backslash. A path split byte by byte would see a separator there and look for a directory.
    const Case cases[] = {
        {"A:\\NEW.TXT", "NEW.TXT"},
        {"A:\\lower.txt", "LOWER.TXT"},       // DOS names are upper case
        {"A:\\MAKEFILE.", "MAKEFILE"},        // the trailing dot is dropped
        {"A:\\\x95\x5C.TXT", "表.TXT"},       // code page 932 to UTF-8
        {"A:/SLASH.TXT", "SLASH.TXT"},
    };
    for (const Case& c : cases) {
        DosResult<uint16_t> created = dos.create(c.path, 0x20);
        ASSERT_TRUE(created.ok()) << c.path;
        // DOS keeps handles 0 to 4 for its standard devices, so the first handle a file can get is
        // 5.
        EXPECT_GE(created.value, 5);
        EXPECT_EQ(write_text(created.value, "data"), DosError::none);
        EXPECT_EQ(dos.close(created.value), DosError::none);
        // The content is read from the host after the close, under the exact host spelling, which
        // proves the name translation and the write together.
        EXPECT_EQ(a.content(c.host_name), "data") << c.path;
        EXPECT_EQ(a.mode_of(c.host_name), 0644u) << "0666 less the umask";
        EXPECT_EQ(a.attribute_of(c.host_name), "<none>") << "archive is what a file without the attribute reads as";
    }
}

TEST_F(FilesTest, CreateTruncatesAnExistingFileAndKeepsItsHostName)
{
    // The old text is longer than the new one on purpose: without truncation the file would still
    // hold 12 bytes, beginning with "ab".
    a.file("data.txt", "old contents");
    DosResult<uint16_t> created = dos.create("A:\\DATA.TXT", 0x20);
    ASSERT_TRUE(created.ok());
    // The new handle reads and writes.
    EXPECT_EQ(write_text(created.value, "ab"), DosError::none);
    // The write left the pointer at 2, the end of the file; without this move read_all would
    // answer an empty text.
    EXPECT_EQ(dos.move_file_pointer(created.value, 0, 0).value, 0u);
    EXPECT_EQ(read_all(created.value), "ab");
    EXPECT_EQ(dos.close(created.value), DosError::none);
    EXPECT_EQ(a.content("data.txt"), "ab");
    // A second file in upper case would mean that the lookup had missed the existing lower-case
    // name.
    EXPECT_FALSE(a.exists("DATA.TXT"));
}

// A refused create must leave no trace, so after the table the test looks at the old content, at
// the listing and at the directory above the drive.
TEST_F(FilesTest, CreateRefusals)
{
    a.directory("dir");
    a.file("locked", "keep");
    a.mode("locked", 0444);
    ASSERT_EQ(::mkfifo(a.at("FIFO").c_str(), 0644), 0);
    struct Case {
        const char* path;
        uint16_t attributes;
        DosError error;
    };
    // The attribute values 0x08 and 0x10 are the volume label and directory bits, which a create
    // of a file may not ask for. Wildcards, characters outside DOS names, overlong names, dot
    // components and a missing parent share the one answer path_not_found.
    const Case cases[] = {
        {"A:\\DIR", 0x20, DosError::access_denied},
        {"A:\\LOCKED", 0x20, DosError::access_denied}, // DOS refuses to create over a read-only file
        {"A:\\FIFO", 0x20, DosError::access_denied},   // a host entry DOS cannot see has the name
        {"A:\\LABEL", 0x08, DosError::access_denied},
        {"A:\\NEWDIR", 0x10, DosError::access_denied},
        {"A:\\A*.TXT", 0x20, DosError::path_not_found},
        {"A:\\A?.TXT", 0x20, DosError::path_not_found},
        {"A:\\A|B", 0x20, DosError::path_not_found},
        {"A:\\A B", 0x20, DosError::path_not_found},
        {"A:\\A+B", 0x20, DosError::path_not_found},
        {"A:\\TOOLONGNAME.TXT", 0x20, DosError::path_not_found},
        {"A:\\..\\OUTSIDE", 0x20, DosError::path_not_found}, // a name that climbs out of its directory
        {"A:\\DIR\\..\\OUTSIDE", 0x20, DosError::path_not_found},
        {"A:\\.\\OUTSIDE", 0x20, DosError::path_not_found},
        {"A:\\..", 0x20, DosError::path_not_found},
        {"A:\\...", 0x20, DosError::path_not_found},
        {"A:\\MISSING\\NEW", 0x20, DosError::path_not_found},
        {"A:\\DIR\\", 0x20, DosError::path_not_found},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos.create(c.path, c.attributes).error, c.error) << c.path;
    // The text is still there, so the read-only check comes before any truncation.
    EXPECT_EQ(a.content("locked"), "keep");
    // The listing shows that no row made an entry in the root; the FIFO exists on the host but is
    // not listed.
    EXPECT_THAT(listed("A:\\*.*"), ElementsAre("DIR", "LOCKED"));
    // This is where the first climbing row would land if ".." were handed on to the host: beside
    // the drive's directory, outside the drive.
    EXPECT_FALSE(a.exists("../OUTSIDE"));
}

TEST_F(FilesTest, CreateAttributes)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    // 0x21 is read-only (0x01) together with archive (0x20).
    DosResult<uint16_t> read_only = dos.create("A:\\RO", 0x21);
    ASSERT_TRUE(read_only.ok());
    // The read-only bit binds later opens and not the handle that the create itself answers, so a
    // program can still fill the file it has just made.
    EXPECT_EQ(write_text(read_only.value, "still writable through its handle"), DosError::none);
    EXPECT_EQ(dos.close(read_only.value), DosError::none);
    // Read-only is kept as the missing write bits of the host mode: 0644 without 0222 is 0444.
    EXPECT_EQ(a.mode_of("RO"), 0444u);
    EXPECT_EQ(attributes_of("A:\\RO"), 0x21);

    DosResult<uint16_t> hidden = dos.create("A:\\HID", 0x22);
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(dos.close(hidden.value), DosError::none);
    // Hidden has no counterpart in the host mode, so the whole attribute byte, 0x20 | 0x02, is
    // kept as text in the extended attribute.
    EXPECT_EQ(a.attribute_of("HID"), "0x22");
    EXPECT_EQ(attributes_of("A:\\HID"), 0x22);

    // An existing file takes the attributes of the create.
    DosResult<uint16_t> again = dos.create("A:\\HID", 0x20);
    // The create has to succeed on the hidden file and replace its attributes: 0x22 becomes 0x20,
    // so the hidden bit is gone and not merged in.
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dos.close(again.value), DosError::none);
    EXPECT_EQ(attributes_of("A:\\HID"), 0x20);
}

TEST_F(FilesTest, OpenRules)
{
    a.file("data.txt", "contents");
    a.file("locked", "keep");
    a.mode("locked", 0444);
    a.directory("dir");
    struct Case {
        const char* path;
        uint8_t access;
        DosError error;
    };
    // Access 0 reads, 1 writes, 2 does both, and 3 is no access mode. A missing file in a
    // directory that exists answers file_not_found, while a bad name or an unknown drive answers
    // path_not_found.
    const Case cases[] = {
        {"A:\\DATA.TXT", 0, DosError::none},
        {"A:\\DATA.TXT", 1, DosError::none},
        {"A:\\DATA.TXT", 2, DosError::none},
        {"A:\\DATA.TXT", 3, DosError::invalid_access},
        {"A:\\LOCKED", 0, DosError::none},
        {"A:\\LOCKED", 1, DosError::access_denied}, // read-only holds, root or not
        {"A:\\LOCKED", 2, DosError::access_denied},
        {"A:\\DIR", 0, DosError::access_denied},
        {"A:\\MISSING", 0, DosError::file_not_found},
        {"A:\\DATA.*", 0, DosError::path_not_found},
        {"A:\\DATA.TX?", 0, DosError::path_not_found},
        {"A:\\DIR\\..\\DATA.TXT", 0, DosError::path_not_found},
        {"Q:\\DATA.TXT", 0, DosError::path_not_found},
    };
    for (const Case& c : cases) {
        DosResult<uint16_t> opened = dos.open(c.path, c.access);
        EXPECT_EQ(opened.error, c.error) << c.path << " " << int{c.access};
        // Only a row that succeeded has a handle to give back; closing it keeps the rows from
        // using up the handle table.
        if (opened.ok()) {
            EXPECT_EQ(dos.close(opened.value), DosError::none);
        }
    }
    EXPECT_FALSE(a.exists("MISSING")) << "open never creates";

    // Two handles stand open on one file at the same time, each with its own access, so a refusal
    // below must come from the handle and not from the file.
    DosResult<uint16_t> reading = dos.open("A:\\DATA.TXT", 0);
    DosResult<uint16_t> writing = dos.open("A:\\DATA.TXT", 1);
    ASSERT_TRUE(reading.ok() && writing.ok());
    char byte = 'x';
    EXPECT_EQ(dos.write(reading.value, &byte, 1).error, DosError::access_denied);
    EXPECT_EQ(dos.read(writing.value, &byte, 1).error, DosError::access_denied);
    // Reading the whole text from the first byte shows three things: opening for writing did not
    // truncate, the refused write changed nothing, and the reading handle's pointer had not moved.
    EXPECT_EQ(read_all(reading.value), "contents");
    EXPECT_EQ(dos.close(reading.value), DosError::none);
    EXPECT_EQ(dos.close(writing.value), DosError::none);
}

// This test builds its own VirtualDos because it needs a limit of 3 open files. The limit counts
// files and not handle numbers, so the handles run from 5 to 7.
TEST(FilesLimitTest, HandlesStopAtTheFilesLimit)
{
    TemporaryDirectory a;
    a.file("data");
    VirtualDos dos(VirtualDosSettings{{{'A', a.path()}}, 3, -1});
    std::vector<uint16_t> handles;
    for (int i = 0; i < 3; ++i) {
        DosResult<uint16_t> opened = dos.open("A:\\DATA", 0);
        ASSERT_TRUE(opened.ok());
        handles.push_back(opened.value);
    }
    EXPECT_EQ(handles, (std::vector<uint16_t>{5, 6, 7}));
    EXPECT_EQ(dos.open("A:\\DATA", 0).error, DosError::too_many_open_files);
    EXPECT_EQ(dos.create("A:\\NEW", 0x20).error, DosError::too_many_open_files);
    // The limit has to be checked before the host file is made; otherwise the refused create would
    // leave an empty NEW behind.
    EXPECT_FALSE(a.exists("NEW"));
    EXPECT_EQ(dos.close(6), DosError::none);
    // Handles 5 and 7 are still open, so the freed 6 is the one place left and must be given out
    // again.
    EXPECT_EQ(dos.open("A:\\DATA", 0).value, 6);
    EXPECT_EQ(dos.close(6), DosError::none);
    EXPECT_EQ(dos.close(6), DosError::invalid_handle);
    // 0 and 4 lie below the first file handle, 8 is the first number past the three allowed, and
    // 0xFFFF is the largest value the register can hold.
    for (uint16_t handle : {0, 4, 8, 0xFFFF})
        EXPECT_EQ(dos.close(handle), DosError::invalid_handle) << handle;
}

// One handle goes through the whole test, and each part starts from the pointer and the content
// that the part before it left.
TEST_F(FilesTest, ReadWriteAndMoveFilePointer)
{
    DosResult<uint16_t> created = dos.create("A:\\FILE", 0x20);
    ASSERT_TRUE(created.ok());
    uint16_t handle = created.value;
    ASSERT_EQ(write_text(handle, "hello world"), DosError::none);

    struct Seek {
        uint8_t origin;
        int64_t offset;
        DosError error;
        uint64_t position; // where the file pointer stands afterwards
    };
    // Origin 0 counts from the start, 1 from the pointer and 2 from the end. The rows build on
    // each other: 5, then 5 - 2 = 3, then the end at 11, then 11 - 11 = 0. For a refused row the
    // position is that of the row before it. INT64_MAX added to 0xFFFFFFFF would overflow a signed
    // 64-bit sum.
    const Seek seeks[] = {
        {0, 5, DosError::none, 5},
        {1, -2, DosError::none, 3},
        {1, 0, DosError::none, 3},
        {2, 0, DosError::none, 11},
        {2, -11, DosError::none, 0},
        {2, -12, DosError::invalid_function, 0}, // before the start: refused, nothing moves
        {0, 0xFFFFFFFF, DosError::none, 0xFFFFFFFF},
        {0, -1, DosError::invalid_function, 0xFFFFFFFF}, // from the start the offset is a position
        {1, INT64_MAX, DosError::invalid_function, 0xFFFFFFFF}, // no position that far
        {3, 0, DosError::invalid_function, 0xFFFFFFFF},
        {0, 20, DosError::none, 20},             // beyond the end is allowed
    };
    for (const Seek& seek : seeks) {
        DosResult<uint64_t> moved = dos.move_file_pointer(handle, seek.origin, seek.offset);
        EXPECT_EQ(moved.error, seek.error) << int{seek.origin} << " " << seek.offset;
        if (moved.ok()) {
            EXPECT_EQ(moved.value, seek.position);
        }
        // A move by 0 from the pointer answers the position without changing it, so it is asked
        // after refused moves as well.
        EXPECT_EQ(dos.move_file_pointer(handle, 1, 0).value, seek.position);
    }
    // A write beyond the end fills the gap with zero bytes.
    ASSERT_EQ(write_text(handle, "!"), DosError::none);
    // The last seek left the pointer at 20 and the text ends at 11, so 9 zero bytes lie between,
    // and the file is 21 bytes long.
    EXPECT_EQ(a.content("FILE"), std::string("hello world") + std::string(9, '\0') + "!");

    // Reads are as short as what is left, then 0 at the end of the file.
    ASSERT_TRUE(dos.move_file_pointer(handle, 0, 6).ok());
    char buffer[32];
    // Offset 6 is the "w", and exactly 5 bytes up to the "d" are asked for, so the zero bytes
    // behind them stay unread.
    EXPECT_EQ(dos.read(handle, buffer, 5).value, 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The file is 21 bytes long, so one byte before its end is position 20 and a single byte is
    // left to read.
    ASSERT_TRUE(dos.move_file_pointer(handle, 2, -1).ok());
    EXPECT_EQ(dos.read(handle, buffer, sizeof buffer).value, 1);
    EXPECT_EQ(dos.read(handle, buffer, sizeof buffer).value, 0);

    // A write of no bytes sets the length to the file pointer, as in DOS.
    ASSERT_TRUE(dos.move_file_pointer(handle, 0, 5).ok());
    // The pointer stands at 5, so the file shrinks from 21 bytes to 5. The buffer is not read, as
    // the count is 0.
    EXPECT_EQ(dos.write(handle, buffer, 0).value, 0);
    EXPECT_EQ(a.content("FILE"), "hello");

    EXPECT_EQ(dos.close(handle), DosError::none);
    EXPECT_EQ(dos.read(handle, buffer, 1).error, DosError::invalid_handle);
    EXPECT_EQ(dos.write(handle, buffer, 1).error, DosError::invalid_handle);
    EXPECT_EQ(dos.move_file_pointer(handle, 0, 0).error, DosError::invalid_handle);
}

// Past 4 GiB every position is exact: a position answered is one that a
// move from the start reaches again, and a write there lands there.
TEST_F(FilesTest, PositionsPastFourGibibytesAreExact)
{
    a.file("HUGE.BIN", "head");
    // This is 5368709127. The odd 7 makes a rounded position visible, and a size cut to 32 bits
    // would come out as 1073741831.
    const uint64_t size = (uint64_t{5} << 30) + 7;
    ASSERT_EQ(::truncate(a.at("HUGE.BIN").c_str(), static_cast<off_t>(size)), 0); // sparse: takes no room
    DosResult<uint16_t> opened = dos.open("A:\\HUGE.BIN", 2);
    ASSERT_TRUE(opened.ok());
    uint16_t handle = opened.value;
    EXPECT_EQ(dos.move_file_pointer(handle, 2, 0).value, size);
    EXPECT_EQ(dos.move_file_pointer(handle, 2, -8).value, size - 8);
    EXPECT_EQ(dos.move_file_pointer(handle, 1, 0).value, size - 8);
    // As a signed 32-bit number this offset would be negative, and the move would be refused as
    // one before the start.
    EXPECT_EQ(dos.move_file_pointer(handle, 0, 0x90000000).value, 0x90000000u); // past 2 GiB from the start
    // 0x90000000 + 0x100000000 = 0x190000000: the offset itself needs more than 32 bits here, not
    // just the sum.
    EXPECT_EQ(dos.move_file_pointer(handle, 1, int64_t{1} << 32).value, 0x190000000u);
    EXPECT_EQ(dos.move_file_pointer(handle, 0, static_cast<int64_t>(size)).value, size);
    // The pointer stands exactly at the end, so one byte written makes the file one byte longer; a
    // write that landed lower would leave the size as it was.
    ASSERT_EQ(write_text(handle, "!"), DosError::none);
    EXPECT_EQ(dos.move_file_pointer(handle, 1, 0).value, size + 1);
    EXPECT_EQ(dos.close(handle), DosError::none);
    struct stat status {};
    ASSERT_EQ(::stat(a.at("HUGE.BIN").c_str(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), size + 1);
}

// The host refuses to let a file grow past the process's file size limit
// (EFBIG), as a full disk does (ENOSPC): DOS then answers fewer bytes.
TEST_F(FilesTest, AWriteThatTheDiskCutsShortAnswersThePartWritten)
{
    DosResult<uint16_t> created = dos.create("A:\\FULL", 0x20);
    ASSERT_TRUE(created.ok());
    std::string block(150, 'x');
    // The results are declared outside the block so that they can be checked once the limit is
    // gone.
    DosResult<uint16_t> part;
    DosResult<uint16_t> nothing;
    {
        // The limit holds for the whole process, so it lives only for the two writes, and the
        // checks and their output run without it.
        test_support::FileSizeLimit limit(100);
        ASSERT_TRUE(limit.holds());
        // Of the 150 bytes 100 fit under the limit. The second write then starts at the limit
        // itself, where not one byte fits.
        part = dos.write(created.value, block.data(), 150);
        nothing = dos.write(created.value, block.data(), 10);
    }

    EXPECT_EQ(part.error, DosError::none);
    EXPECT_EQ(part.value, 100);
    EXPECT_EQ(nothing.error, DosError::none) << "a full disk is no error, just no bytes written";
    EXPECT_EQ(nothing.value, 0);
    EXPECT_EQ(dos.close(created.value), DosError::none);
    EXPECT_EQ(a.content("FULL"), std::string(100, 'x'));
}

TEST_F(FilesTest, SetFileDateAndTimeThroughTheHandle)
{
    a.file("stamp", "x");
    // The file is opened for reading only: setting its date needs no write access through the
    // handle.
    DosResult<uint16_t> opened = dos.open("A:\\STAMP", 0);
    ASSERT_TRUE(opened.ok());
    // The time packs hours, minutes and seconds divided by two, so the 10 stands for 20 seconds;
    // the date packs the years since 1980, so 2023 is 43. An even second is used because an odd
    // one could not come back unchanged.
    uint16_t time = 9 << 11 | 30 << 5 | 10; // 09:30:20
    uint16_t date = 43 << 9 | 7 << 5 | 4;   // 2023-07-04
    EXPECT_EQ(dos.set_file_date_time(opened.value, time, date), DosError::none);
    EXPECT_EQ(dos.close(opened.value), DosError::none);
    std::vector<Found> all = find_all(dos, "A:\\STAMP", 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].time, time);
    EXPECT_EQ(all[0].date, date);
    struct stat status {};
    ASSERT_EQ(::stat(a.at("stamp").c_str(), &status), 0);
    // DOS times carry no zone and are taken as local time, so the host's time stamp is compared
    // with a local time too.
    EXPECT_EQ(status.st_mtime, local_time(2023, 7, 4, 9, 30, 20));
    EXPECT_EQ(dos.set_file_date_time(99, time, date), DosError::invalid_handle);
}

TEST_F(FilesTest, SetAttributes)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.file("file", "x");
    a.directory("dir");
    struct Step {
        const char* path;
        uint16_t attributes;
        DosError error;
        uint8_t listed; // what find first then gives
    };
    // Each row sets the whole attribute byte and does not add to the one before. A refused row
    // lists what the last successful one left. For the directory the listing adds 0x10 to what was
    // set: 0x02 reads back as 0x12.
    const Step steps[] = {
        {"A:\\FILE", 0x01, DosError::none, 0x01},
        {"A:\\FILE", 0x21, DosError::none, 0x21},
        {"A:\\FILE", 0x22, DosError::none, 0x22}, // read-only cleared, hidden set
        {"A:\\FILE", 0x04, DosError::none, 0x04},
        {"A:\\FILE", 0x20, DosError::none, 0x20},
        {"A:\\FILE", 0x08, DosError::access_denied, 0x20}, // volume and directory bits are refused
        {"A:\\FILE", 0x10, DosError::access_denied, 0x20},
        {"A:\\FIL?", 0x20, DosError::path_not_found, 0x20},
        {"A:\\DIR", 0x02, DosError::none, 0x12},
        {"A:\\DIR", 0x00, DosError::none, 0x10},
        {"A:\\MISSING", 0x20, DosError::file_not_found, 0xFF},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(dos.set_attributes(step.path, step.attributes), step.error) << step.path << " " << step.attributes;
        // The row with a wildcard is refused as a name to set, but as a search pattern it still
        // finds FILE, which is why it lists 0x20 and not 0xFF.
        EXPECT_EQ(attributes_of(step.path), step.listed) << step.path << " " << step.attributes;
    }
    EXPECT_EQ(a.mode_of("file"), 0644u) << "read-only cleared gives the write bits back";

    ASSERT_EQ(dos.set_attributes("A:\\FILE", 0x01), DosError::none);
    // Here the mode is checked while read-only is set, and the next two calls show that both open
    // for writing and delete respect it.
    EXPECT_EQ(a.mode_of("file"), 0444u);
    EXPECT_EQ(dos.open("A:\\FILE", 2).error, DosError::access_denied);
    EXPECT_EQ(dos.remove("A:\\FILE"), DosError::access_denied);
    ASSERT_EQ(dos.set_attributes("A:\\FILE", 0x20), DosError::none);
    // Once the file has had an attribute written, a plain 0x20 stays stored as text; a file newly
    // created with 0x20 has none at all.
    EXPECT_EQ(a.attribute_of("file"), "0x20");
}

TEST(AttributesWithoutExtendedAttributesTest, HiddenAndSystemFailWhereTheFileSystemKeepsNone)
{
    // A ramfs keeps no extended attributes at all: setxattr answers ENOTSUP.
    MountedFileSystem ramfs("ramfs", "");
    if (!ramfs.mounted())
        GTEST_SKIP() << "this user may not mount a ramfs to try on";
    ramfs.dir().write("file", "text");
    VirtualDos dos(VirtualDosSettings{{{'R', ramfs.dir().path()}}, 20, -1});
    // Hidden and system have no other place to be kept here, so the call must fail; a success
    // would tell the program something that the next listing denies.
    EXPECT_EQ(dos.set_attributes("R:\\FILE", 0x02), DosError::access_denied);
    EXPECT_EQ(dos.set_attributes("R:\\FILE", 0x04), DosError::access_denied);
    EXPECT_EQ(dos.set_attributes("R:\\FILE", 0x20), DosError::none); // what it reads as anyway
    EXPECT_EQ(dos.set_attributes("R:\\FILE", 0x21), DosError::none); // read-only is the mode's
    FindRecord record;
    // The search allows hidden and system entries, so a bit set in spite of the refusal would show
    // in the attributes and not merely hide the file.
    ASSERT_EQ(dos.find_first("R:\\FILE", 0x06, record), DosError::none);
    EXPECT_EQ(found_in(record).attributes, 0x21);
    struct stat status {};
    ASSERT_EQ(::stat(ramfs.dir().file("file").c_str(), &status), 0);
    // No write bit may be left for owner, group or others. The umask is not held fixed in this
    // test, so the exact mode is not compared.
    EXPECT_EQ(status.st_mode & 0222, 0u);
}

TEST_F(FilesTest, RenameNeverReplacesAndStaysOnOneDrive)
{
    // The host's own rename replaces an existing target without a word, so the refusal has to be
    // made by the DOS side; the contents compared below would show a file that was overwritten.
    a.file("old.txt", "old");
    a.file("other.txt", "other");
    a.file("lower.txt", "lower");
    a.file("locked", "locked");
    a.mode("locked", 0444);
    a.directory("sub");
    a.directory("folder");
    struct Case {
        const char* from;
        const char* to;
        DosError error;
    };
    // The order of the rows matters: the refused ones leave OLD.TXT in place, then it becomes
    // NEW.TXT, and the next row moves NEW.TXT into SUB.
    const Case cases[] = {
        {"A:\\OLD.TXT", "A:\\OTHER.TXT", DosError::file_exists},
        {"A:\\OLD.TXT", "A:\\other.txt", DosError::file_exists},
        {"A:\\OLD.TXT", "A:\\SUB", DosError::file_exists},
        {"A:\\OLD.TXT", "B:\\OLD.TXT", DosError::not_same_device},
        {"A:\\GONE.TXT", "A:\\NEW.TXT", DosError::file_not_found},
        {"A:\\OLD.*", "A:\\NEW.TXT", DosError::path_not_found},
        {"A:\\OLD.TXT", "A:\\NEW.*", DosError::path_not_found},
        {"A:\\OLD.TXT", "A:\\SUB\\..\\NEW.TXT", DosError::path_not_found},
        {"A:\\OLD.TXT", "A:\\NEW.TXT", DosError::none},
        {"A:\\NEW.TXT", "A:\\SUB\\MOVED.TXT", DosError::none}, // to another directory of the drive
        {"A:\\LOWER.TXT", "A:\\LOWER.TXT", DosError::file_exists}, // onto itself: an existing name too
        {"A:\\LOCKED", "A:\\STILL", DosError::none},            // read-only files can be renamed
        {"A:\\FOLDER", "A:\\RENAMED", DosError::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos.rename(c.from, c.to), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(a.content("other.txt"), "other");
    EXPECT_EQ(a.content("sub/MOVED.TXT"), "old");
    EXPECT_EQ(a.content("lower.txt"), "lower");
    // Renaming a file onto itself also leaves the host spelling alone: it does not turn into upper
    // case.
    EXPECT_FALSE(a.exists("LOWER.TXT"));
    EXPECT_EQ(a.content("STILL"), "locked");
    EXPECT_TRUE(a.exists("RENAMED"));
    EXPECT_THAT(listed("A:\\*.*"), ElementsAre("LOWER.TXT", "OTHER.TXT", "RENAMED", "STILL", "SUB"));
}

TEST_F(FilesTest, DeleteRemovesFilesOnly)
{
    a.file("gone.txt");
    a.file("locked");
    a.mode("locked", 0444);
    a.directory("dir");
    struct Case {
        const char* path;
        DosError error;
    };
    // The first row is repeated to show that the file is really gone. On the host, deleting
    // depends on the rights to the directory and not on the file's mode, so the read-only refusal
    // must come from the DOS side.
    const Case cases[] = {
        {"A:\\GONE.TXT", DosError::none},
        {"A:\\GONE.TXT", DosError::file_not_found},
        {"A:\\LOCKED", DosError::access_denied}, // DOS refuses to delete a read-only file
        {"A:\\DIR", DosError::access_denied},
        {"A:\\*.*", DosError::path_not_found},
        {"A:\\DIR\\..\\LOCKED", DosError::path_not_found},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos.remove(c.path), c.error) << c.path;
    EXPECT_FALSE(a.exists("gone.txt"));
    EXPECT_TRUE(a.exists("locked"));
    EXPECT_TRUE(a.exists("dir"));
}

TEST_F(FilesTest, FreeSpaceInDosRegisters)
{
    // Drive numbers start at 1 for A: here, as 0 means the current drive.
    FreeSpace space = dos.free_space(1);
    EXPECT_EQ(space.bytes_per_sector, 512);
    uint16_t spc = space.sectors_per_cluster;
    // A power of two has a single bit set: 64 & 63 is 0, while 48 & 47 is 32 and would fail.
    EXPECT_TRUE(spc >= 1 && spc <= 64 && (spc & (spc - 1)) == 0) << spc;
    EXPECT_LE(space.free_clusters, space.total_clusters);

    struct statvfs host {};
    ASSERT_EQ(::statvfs(a.path().c_str(), &host), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The DOS figure may
    // be smaller through rounding or limits, but a larger one would promise room that is not
    // there.
    uint64_t host_free = uint64_t{host.f_bavail} * host.f_frsize;
    uint64_t dos_free = uint64_t{space.free_clusters} * spc * 512;
    EXPECT_LE(dos_free, host_free);

    FreeSpace unknown = dos.free_space(17); // Q:
    // 0xFFFF in the sectors per cluster is the mark of an unknown drive, as there is no error
    // field to ask.
    EXPECT_EQ(unknown.sectors_per_cluster, 0xFFFF);
    // select_disk counts from 0 for A:, unlike free_space, and answers the number of drive
    // letters.
    ASSERT_EQ(dos.select_disk(0), 26);
    EXPECT_EQ(dos.free_space(0).total_clusters, space.total_clusters); // 0: the current drive

    // A present directory renamed away by another request: the drive still answers.
    a.directory("here");
    ASSERT_EQ(dos.change_directory("A:\\HERE"), DosError::none);
    ASSERT_EQ(dos.rename("A:\\HERE", "A:\\THERE"), DosError::none);
    // The current directory of A: no longer exists under its name, so the answer must not depend
    // on finding it.
    EXPECT_EQ(dos.free_space(1).total_clusters, space.total_clusters);
}

} // namespace

// Entry information, find, rename, delete, free space and change directory
// through the real server on real directories.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "support/local_time.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <utime.h>

namespace e2e {
namespace {
using namespace kob_client;

// Eleven question marks, one for each byte of a packed name (eight of name, three of extension),
// so the pattern matches whatever the snapshot holds, "." and ".." included.
const PackedName every_name = raw_name("???????????");

// Flags 0 let setxattr create the attribute or replace an existing one. The text is stored without
// its terminating zero, and the answer is false where the file system refuses the attribute.
bool set_dos_attributes(const std::string& path, const char* text)
{
    return ::setxattr(path.c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) == 0;
}

// The DOS attribute bits that user.DOSATTRIB holds as text "0xNN"; -1 when
// it is missing or in another form.
int dos_attributes_of(const std::string& path)
{
    // The buffer starts zeroed and its last byte is withheld from getxattr, so the text strtol
    // reads below is terminated even though the stored value carries no zero.
    char value[64] = {};
    ssize_t length = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    // The length test covers both a failed getxattr, which returns -1, and a bare "0x" with no
    // digit after it. Callers must test for a negative result before they test bits, since -1 has
    // all of them set.
    if (length < 3 || value[0] != '0' || value[1] != 'x')
        return -1;
    // Parsing starts behind the "0x": "0x22" is read as "22" in base 16 and gives 34, that is
    // hidden (02h) plus archive (20h).
    return static_cast<int>(std::strtol(value + 2, nullptr, 16));
}

// The two packed words of a DOS directory entry. Time holds the hour from bit 11, the minute from
// bit 5 and the seconds halved below that; date holds the years since 1980 from bit 9, the month
// from bit 5 and the day below.
struct DosStamp {
    uint16_t time;
    uint16_t date;
};

// Gives the host file a local modification time and answers it in DOS form.
DosStamp stamp_file(const std::string& path, int year, int month, int day, int hour, int minute, int second)
{
    // DOS stamps carry no time zone, so the host time is built from local fields; otherwise the
    // server's answer would differ from the packed words by the zone's offset.
    std::time_t when = local_time(year, month, day, hour, minute, second);
    utimbuf times{when, when};
    ::utime(path.c_str(), &times);
    // For 2020-05-17 13:45:30 the time is 13 << 11 | 45 << 5 | 15 = 6DAFh and the date is 40 << 9
    // | 5 << 5 | 17 = 50B1h. An odd second is rounded down, as only five bits are left for it.
    return {static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2),
            static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day)};
}

// Reads the stamp back from the host file itself, so that a test can check what reached the disk
// apart from what the server says of it.
DosStamp host_stamp(const std::string& path)
{
    struct stat status{};
    ::stat(path.c_str(), &status);
    std::tm local{};
    ::localtime_r(&status.st_mtime, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections: 2024 is stored as 124 and
    // becomes 44, and July is stored as 6 and becomes 7.
    return {static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2),
            static_cast<uint16_t>((local.tm_year + 1900 - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday)};
}

class DirectoryCommands : public ServedDrives {};

// The cases that need the file system to keep user extended attributes
// (hidden and system entries): skipped, each with the reason, where it keeps
// none.
class DirectoryCommandsWithAttributes : public DirectoryCommands {
protected:
    // Finds out by trying: it sets the attribute on a throwaway file in the very directory the
    // tests use, since support depends on the file system there. A skip raised in SetUp keeps the
    // test body from running.
    void SetUp() override
    {
        DirectoryCommands::SetUp();
        a.write("PROBE", "");
        bool kept = set_dos_attributes(a.file("PROBE"), "0x20");
        // Removed before the skip is decided and before any server starts, so the probe never
        // appears in a snapshot whose indices a test counts.
        std::remove(a.file("PROBE").c_str());
        if (!kept)
            GTEST_SKIP() << "no user extended attributes on " << a.path();
    }

    // A.TXT, B.TXT (hidden) and C.TXT: indices 0, 1 and 2 of the snapshot.
    void start_with_three_files()
    {
        // The files and the attribute must be in place before start(), because the snapshot is
        // taken then. A failed assertion in here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        a.write("A.TXT", "first");
        a.write("B.TXT", "hidden");
        a.write("C.TXT", "third");
        ASSERT_TRUE(set_dos_attributes(a.file("B.TXT"), "0x22"));
        start();
    }
};

// --- Find --------------------------------------------------------------------

TEST_F(DirectoryCommandsWithAttributes, FindByModeAndStart)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    ASSERT_NO_FATAL_FAILURE(start_with_three_files());
    // The start is signed because -1 is itself one of the cases: a backward search from before the
    // first entry.
    struct Case {
        uint8_t mode;
        int16_t start;
        int found; // -1: 02h
    };
    // With B.TXT hidden at index 1, forward from 1 passes over it to 2 and backward from 1 goes to
    // 0, while the two "all" modes stop at 1. A start of 3 lies past the last index and finds
    // nothing in either direction; it is not pulled back to 2.
    const Case cases[] = {
        {FindMode::forward, 0, 0},      {FindMode::forward, 1, 2},      {FindMode::forward_all, 1, 1},
        {FindMode::backward, 2, 2},     {FindMode::backward, 1, 0},     {FindMode::backward_all, 1, 1},
        {FindMode::forward, 3, -1},     {FindMode::backward, 3, -1},    {FindMode::backward, -1, -1},
        {FindMode::forward_all, 3, -1}, {FindMode::backward_all, 0, 0},
    };
    for (const Case& test : cases) {
        // The mode is a uint8_t and would be printed as a character, so it is turned into an int
        // for the trace.
        SCOPED_TRACE(testing::Message() << "mode " << int(test.mode) << " start " << test.start);
        // Marks the end of the console so far, so each case is compared with its own output only.
        size_t from = console_size();
        Answer<Found> answer = find(line(), 0, test.mode, test.start, every_name);
        // No match is still a valid answer: ok() holds for the reply 2Ch 02h as well, and only the
        // found field tells the two apart.
        ASSERT_TRUE(answer.ok()) << client_error_text(answer.error);
        if (test.found < 0) {
            EXPECT_EQ(hex(answer.bytes), hex(bytes({0x2C, 0x02})));
            EXPECT_EQ(console_from(from), "F*");
        } else {
            EXPECT_TRUE(answer.value.found);
            EXPECT_EQ(answer.value.index, test.found);
            EXPECT_EQ(console_from(from), "F");
        }
    }
}

TEST_F(DirectoryCommandsWithAttributes, FindAnswersIndexAndTheEntrysOwnName)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    ASSERT_NO_FATAL_FAILURE(start_with_three_files());
    Answer<Found> answer = find(line(), 0, FindMode::forward, 0, raw_name("C??????????"));
    // After the echoed command comes the index 2 as two bytes, low byte first, then the eleven
    // bytes of the entry's name padded with blanks. The pattern's question marks do not come back.
    Bytes expected = {0x2C, 0x2C, 0x02, 0x00, 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
    EXPECT_EQ(hex(answer.bytes), hex(expected));
    // Mode 0 skips a hidden entry even by its exact name; 80h finds it.
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("B.TXT")).value.found);
    EXPECT_TRUE(find(line(), 0, FindMode::forward_all, 0, name("B.TXT")).value.found);
}

TEST_F(DirectoryCommandsWithAttributes, FindWithABadModeIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start_with_three_files());
    // 82h is the valid mode 80h with one more bit set, so a stray bit has to be refused and not
    // masked away. The refusal is FFh, distinct from the 02h of a search without a match.
    for (uint8_t mode : {0x02, 0x40, 0x82, 0xFF}) {
        Answer<Found> answer = find(line(), 0, mode, 0, every_name);
        EXPECT_EQ(hex(answer.bytes), hex(bytes({0x2C, 0xFF}))) << int(mode);
    }
}

TEST_F(DirectoryCommands, ASubdirectoryListsDotAndDotDotFirst)
{
    a.make_dir("SUB");
    a.write("SUB/FILE.TXT", "x");
    start({.directories = {a.path()}});
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    Answer<std::vector<Found>> listing = list_entries(line(), 0, every_name, FindMode::forward);
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(listing.value.size(), 3u);
    // The dot entries are compared in packed form, one or two dots padded with blanks to eleven
    // bytes, which is how a client gets them.
    EXPECT_EQ(hex(Bytes(listing.value[0].name.begin(), listing.value[0].name.end())), hex(bytes(".          ")));
    EXPECT_EQ(hex(Bytes(listing.value[1].name.begin(), listing.value[1].name.end())), hex(bytes("..         ")));
    EXPECT_EQ(unpack_name(listing.value[2].name), "FILE.TXT");
}

// --- Entry information -------------------------------------------------------

TEST_F(DirectoryCommands, EntryInformationGetGivesAttributeTimeDateAndSize)
{
    a.write("DATA.BIN", pattern_bytes(300));
    DosStamp stamp = stamp_file(a.file("DATA.BIN"), 2020, 5, 17, 13, 45, 30);
    start();
    Answer<EntryInfo> info = entry_info_get(line(), 0, name("DATA.BIN"));
    // The size is three bytes, low byte first: 300 is 00012Ch and gives 2C 01 00. The stamp goes
    // the same way, so 6DAFh and 50B1h are expected as AF 6D B1 50.
    Bytes expected = {0x2B, 0x2B, 0x20,
                      static_cast<uint8_t>(stamp.time & 0xFF), static_cast<uint8_t>(stamp.time >> 8),
                      static_cast<uint8_t>(stamp.date & 0xFF), static_cast<uint8_t>(stamp.date >> 8),
                      0x2C, 0x01, 0x00};
    EXPECT_EQ(hex(info.bytes), hex(expected));
    EXPECT_EQ(hex(entry_info_get(line(), 0, name("NONE.BIN")).bytes), hex(bytes({0x2B, 0xFF})));
}

TEST_F(DirectoryCommandsWithAttributes, EntryInformationGetFindsHiddenEntriesByPattern)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    ASSERT_NO_FATAL_FAILURE(start_with_three_files());
    // Only B.TXT fits this pattern. The request carries no mode, and it finds the hidden entry
    // that a find in mode 0 would skip; the size 6 is the length of "hidden".
    Answer<EntryInfo> info = entry_info_get(line(), 0, raw_name("B??????????"));
    EXPECT_TRUE(info.ok());
    EXPECT_EQ(info.value.attribute, 0x22);
    EXPECT_EQ(info.value.size, 6u);
}

TEST_F(DirectoryCommands, EntryInformationSetChangesDateAndTime)
{
    a.write("DATA.BIN", "x");
    // The file first gets a stamp far from the wanted one, so the values checked below can only
    // come from the set request.
    stamp_file(a.file("DATA.BIN"), 2001, 2, 3, 4, 5, 6);
    start();
    // This is 10:20:30 on 2024-07-09: the seconds are stored as 15 pairs and the year as 44 after
    // 1980.
    DosStamp wanted = {static_cast<uint16_t>(10 << 11 | 20 << 5 | 15), static_cast<uint16_t>(44 << 9 | 7 << 5 | 9)};
    Reply reply = entry_info_set(line(), 0, name("DATA.BIN"), 0x20, wanted.time, wanted.date);
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x2B, 0x2B})));
    DosStamp now = host_stamp(a.file("DATA.BIN"));
    EXPECT_EQ(now.time, wanted.time);
    EXPECT_EQ(now.date, wanted.date);
    Answer<EntryInfo> info = entry_info_get(line(), 0, name("DATA.BIN")); // the snapshot was rebuilt
    EXPECT_EQ(info.value.time, wanted.time);
    EXPECT_EQ(info.value.date, wanted.date);
}

TEST_F(DirectoryCommands, EntryInformationSetWithNoDateLeavesTheDateAndOpensNothing)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("DATA.BIN", "x");
    DosStamp stamp = stamp_file(a.file("DATA.BIN"), 2001, 2, 3, 4, 5, 6);
    a.make_dir("SUB");
    start({.directories = {a.path()}});
    EXPECT_EQ(hex(entry_info_set(line(), 0, name("DATA.BIN"), 0x20, 0, 0).bytes), hex(bytes({0x2B, 0x2B})));
    DosStamp now = host_stamp(a.file("DATA.BIN"));
    EXPECT_EQ(now.time, stamp.time);
    EXPECT_EQ(now.date, stamp.date);

    // A directory cannot be opened for reading: with a date it fails, with
    // none the open is never tried.
    EXPECT_EQ(hex(entry_info_set(line(), 0, name("SUB"), 0x02, 0x1234, 0x5678).bytes), hex(bytes({0x2B, 0xFF})));
    EXPECT_EQ(hex(entry_info_set(line(), 0, name("SUB"), 0x02, 0, 0).bytes), hex(bytes({0x2B, 0x2B})));
}

TEST_F(DirectoryCommandsWithAttributes, HiddenSetByTheClientPersistsAndHidesTheFileFromMode0)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("DATA.BIN", "x");
    // A known starting value without the hidden bit; the find below confirms that mode 0 sees the
    // file before the client hides it.
    ASSERT_TRUE(set_dos_attributes(a.file("DATA.BIN"), "0x20"));
    start();
    ASSERT_TRUE(find(line(), 0, FindMode::forward, 0, name("DATA.BIN")).value.found);
    EXPECT_EQ(hex(entry_info_set(line(), 0, name("DATA.BIN"), 0x22, 0, 0).bytes), hex(bytes({0x2B, 0x2B})));
    int attributes = dos_attributes_of(a.file("DATA.BIN"));
    // This has to stop the test on -1, because -1 & 0x02 is not zero and a missing attribute would
    // pass the next check as hidden.
    ASSERT_GE(attributes, 0);
    EXPECT_TRUE(attributes & 0x02);
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("DATA.BIN")).value.found);
    EXPECT_TRUE(find(line(), 0, FindMode::forward_all, 0, name("DATA.BIN")).value.found);
}

TEST_F(DirectoryCommands, ReadOnlySetByTheClientRefusesDeleteAndWriteAccess)
{
    a.write("DATA.BIN", "keep");
    start();
    // 21h is archive (20h) plus read-only (01h). Everything that could alter the file must now
    // fail, creating over it included, while opening it to read still works.
    ASSERT_TRUE(entry_info_set(line(), 0, name("DATA.BIN"), 0x21, 0, 0).ok());
    EXPECT_EQ(hex(delete_entry(line(), 0, name("DATA.BIN")).bytes), hex(bytes({0x2E, 0xFF})));
    EXPECT_EQ(hex(open_file(line(), 0, 0, OpenMode::write, name("DATA.BIN")).bytes), hex(bytes({0x21, 0xFF})));
    EXPECT_EQ(hex(open_file(line(), 0, 0, OpenMode::read_write, name("DATA.BIN")).bytes), hex(bytes({0x21, 0xFF})));
    EXPECT_EQ(hex(create_file(line(), 0, 0, 0x20, name("DATA.BIN")).bytes), hex(bytes({0x20, 0xFF})));
    EXPECT_EQ(hex(open_file(line(), 0, 0, OpenMode::read, name("DATA.BIN")).bytes), hex(bytes({0x21, 0x21})));
    EXPECT_EQ(hex(a.read("DATA.BIN")), hex(bytes("keep")));
    EXPECT_EQ(entry_info_get(line(), 0, name("DATA.BIN")).value.attribute, 0x21);
}

TEST_F(DirectoryCommands, AnUnknownEntrySubFunctionIsRefusedAfterTheName)
{
    start();
    // Command, drive 0 and sub-function 02h, followed by the eleven name bytes. The server must
    // take the name although it refuses: left on the line, its bytes would be read as the next
    // requests and the free space request at the end would fail.
    Bytes request = {0x2B, 0x00, 0x02};
    PackedName any = name("X.TXT");
    request.insert(request.end(), any.begin(), any.end());
    ASSERT_EQ(send_bytes(line(), request), ClientError::none);
    Bytes reply;
    ASSERT_EQ(receive_bytes(line(), 2, reply), ClientError::none);
    EXPECT_EQ(hex(reply), hex(bytes({0x2B, 0xFF})));
    EXPECT_TRUE(free_space(line(), 0).ok()); // nothing more was taken
}

// "." and ".." still list and answer, but nothing may change them: the path
// built for "." names the directory itself, for ".." its parent.
TEST_F(DirectoryCommands, DotEntriesCannotBeChanged)
{
    a.make_dir("SUB");
    a.write("SUB/FILE.TXT", "x");
    start({.directories = {a.path()}});
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    for (const char* dots : {".", ".."}) {
        SCOPED_TRACE(dots);
        PackedName entry = name(dots);
        EXPECT_TRUE(entry_info_get(line(), 0, entry).ok());
        // 12h is directory (10h) plus hidden (02h). It is sent without a date and the next request
        // with one, so that both ways through a set are refused.
        EXPECT_EQ(hex(entry_info_set(line(), 0, entry, 0x12, 0, 0).bytes), hex(bytes({0x2B, 0xFF})));
        EXPECT_EQ(hex(entry_info_set(line(), 0, entry, 0x10, 0x1234, 0x5678).bytes), hex(bytes({0x2B, 0xFF})));
        EXPECT_EQ(hex(rename_entry(line(), 0, entry, name("MOVED")).bytes), hex(bytes({0x2D, 0xFF})));
        EXPECT_EQ(hex(delete_entry(line(), 0, entry).bytes), hex(bytes({0x2E, 0xFF})));
    }
    // A pattern that finds "." first is refused the same way.
    EXPECT_EQ(hex(entry_info_set(line(), 0, every_name, 0x12, 0, 0).bytes), hex(bytes({0x2B, 0xFF})));
    EXPECT_TRUE(a.exists("SUB"));
    EXPECT_FALSE(a.exists("MOVED"));
    EXPECT_FALSE(a.exists("SUB/MOVED"));
    // Seen from SUB, "." is SUB itself and ".." is the root of A:, so these two host directories
    // would have been hidden. A negative value means no attribute is stored, which counts as not
    // hidden.
    for (const std::string& directory : {a.path(), a.file("SUB")}) {
        int attributes = dos_attributes_of(directory);
        EXPECT_TRUE(attributes < 0 || !(attributes & 0x02)) << directory;
    }
}

// --- Rename and delete -------------------------------------------------------

TEST_F(DirectoryCommands, RenameMovesWithinTheDriveAndNeverReplaces)
{
    a.write("A.TXT", "first");
    a.write("B.TXT", "second");
    start();
    // A plain rename() on the host would silently replace B.TXT, so the refusal must come before
    // it, and both contents are compared to show that neither file was touched.
    EXPECT_EQ(hex(rename_entry(line(), 0, name("A.TXT"), name("B.TXT")).bytes), hex(bytes({0x2D, 0xFF})));
    EXPECT_EQ(hex(a.read("A.TXT")), hex(bytes("first")));
    EXPECT_EQ(hex(a.read("B.TXT")), hex(bytes("second")));

    EXPECT_EQ(hex(rename_entry(line(), 0, name("A.TXT"), name("NEW.TXT")).bytes), hex(bytes({0x2D, 0x2D})));
    EXPECT_EQ(hex(a.read("NEW.TXT")), hex(bytes("first")));
    EXPECT_FALSE(a.exists("A.TXT"));
    EXPECT_TRUE(find(line(), 0, FindMode::forward, 0, name("NEW.TXT")).value.found);
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("A.TXT")).value.found);
}

TEST_F(DirectoryCommands, RenameRefusesANewNameThatIsNotOneDosName)
{
    a.make_dir("SUB");
    a.write("SUB/FILE.TXT", "x");
    start({.directories = {a.path()}});
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    // Packed names that would break out of one 8.3 entry: path separators, a dot within the name,
    // wildcards, a blank between letters, an empty base name, a control byte and the two dot
    // entries.
    const PackedName refused[] = {
        raw_name("..\\ESCAPETXT"), raw_name("..\\ESC  TXT"), raw_name("X/Y     TXT"), raw_name("A.B     TXT"),
        raw_name("A?      TXT"),   raw_name("A*      TXT"),  raw_name("A B     TXT"), raw_name("        TXT"),
        raw_name("A\x1b      TXT"), raw_name(".          "), raw_name("..         "),
    };
    for (const PackedName& bad : refused) {
        Reply reply = rename_entry(line(), 0, name("FILE.TXT"), bad);
        EXPECT_EQ(hex(reply.bytes), hex(bytes({0x2D, 0xFF}))) << hex(Bytes(bad.begin(), bad.end()));
    }
    EXPECT_TRUE(a.exists("SUB/FILE.TXT"));
    // The drive stands in SUB, so a name beginning with "..\" would land in the root of A:, where
    // this listing would show it.
    EXPECT_EQ(a.names(), std::vector<std::string>{"SUB"});
}

TEST_F(DirectoryCommands, DeleteRemovesTheFileFromDiskAndSnapshot)
{
    a.write("GONE.TXT", "x");
    start();
    EXPECT_EQ(hex(delete_entry(line(), 0, name("GONE.TXT")).bytes), hex(bytes({0x2E, 0x2E})));
    EXPECT_FALSE(a.exists("GONE.TXT"));
    // Searched with forward_all, so that 02h means the entry has left the snapshot and is not
    // merely hidden.
    EXPECT_EQ(hex(find(line(), 0, FindMode::forward_all, 0, name("GONE.TXT")).bytes), hex(bytes({0x2C, 0x02})));
    EXPECT_EQ(hex(delete_entry(line(), 0, name("GONE.TXT")).bytes), hex(bytes({0x2E, 0xFF})));
}

TEST_F(DirectoryCommandsWithAttributes, FilesOutsideTheSnapshotCannotBeRenamedOrDeleted)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("SYS.DAT", "system");
    // 24h is archive plus system (04h). Unlike a hidden file, which keeps its index, a system file
    // is left out of the snapshot, and the commands below refuse its name although the file exists
    // on disk.
    ASSERT_TRUE(set_dos_attributes(a.file("SYS.DAT"), "0x24"));
    start();
    EXPECT_EQ(hex(rename_entry(line(), 0, name("SYS.DAT"), name("OTHER.DAT")).bytes), hex(bytes({0x2D, 0xFF})));
    EXPECT_EQ(hex(delete_entry(line(), 0, name("SYS.DAT")).bytes), hex(bytes({0x2E, 0xFF})));
    EXPECT_EQ(hex(entry_info_set(line(), 0, name("SYS.DAT"), 0x20, 0, 0).bytes), hex(bytes({0x2B, 0xFF})));
    EXPECT_TRUE(a.exists("SYS.DAT"));
}

// --- Free space --------------------------------------------------------------

TEST_F(DirectoryCommands, FreeSpaceOfALargeFileSystemSaturates)
{
    struct statvfs status{};
    ASSERT_EQ(::statvfs(a.path().c_str(), &status), 0);
    // The answer has three bytes and ends at FFFFFFh, one byte short of 16 MiB. Asking for twice
    // that leaves room for other programs to use space during the test. The cast keeps the product
    // from overflowing where the fields are 32 bits wide.
    if (static_cast<unsigned long long>(status.f_bavail) * status.f_frsize < 32ull * 1024 * 1024)
        GTEST_SKIP() << "less than 32 MiB free on " << a.path();
    start();
    EXPECT_EQ(hex(free_space(line(), 0).bytes), hex(bytes({0x2F, 0x2F, 0xFF, 0xFF, 0xFF})));
}

TEST_F(DirectoryCommands, FreeSpaceOfASmallFileSystemIsExact)
{
    SmallFileSystem small(256 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    // Mounted as a drive, and below C: as a user names it: the free space is
    // that of the file system that holds the drive's directory, not of "/".
    for (bool mounted : {true, false}) {
        start({.directories = {small.dir().path(), b.path(), c.path()}, .mount_directories = mounted});
        struct statvfs status{};
        // Read after the start and just before the request, so that whatever the start itself may
        // take up is already counted.
        ASSERT_EQ(::statvfs(small.dir().path().c_str(), &status), 0);
        uint32_t expected = static_cast<uint32_t>(status.f_bavail * status.f_frsize);
        // From 1000000h on the reply would saturate and no longer be exact.
        ASSERT_LT(expected, 0x1000000u);
        // Low byte first: 204800 free bytes are 032000h and are expected as 00 20 03.
        EXPECT_EQ(hex(free_space(line(), 0).bytes),
                  hex(bytes({0x2F, 0x2F, int(expected & 0xFF), int(expected >> 8 & 0xFF), int(expected >> 16)})))
            << (mounted ? "mounted" : "below C:");
        // Each round needs a server of its own, and the last must be gone before the test returns:
        // the small file system is a local object and is destroyed before the fixture is torn
        // down.
        EXPECT_EQ(server->stop(), 0);
        server.reset();
    }
}

TEST_F(DirectoryCommands, FreeSpaceLeavesTheCurrentDirectoryOfTheDosDriveAsItWas)
{
    a.make_dir("SUB");
    start({.directories = {a.path(), b.path()}, .arguments = {"A:\\SUB"}}); // C: serves A:\SUB
    ASSERT_TRUE(change_dir(line(), 0, "A:\\").ok()); // A:'s current directory is its root
    ASSERT_TRUE(free_space(line(), 2).ok());         // asked in A:\SUB
    size_t from = console_size();
    // There is no backslash after the colon, so DOS resolves SUB from where A: stands. Had the
    // free space request left A: in \SUB, this would look for A:\SUB\SUB and the listing would not
    // show A:\SUB for the second drive.
    ASSERT_TRUE(change_dir(line(), 1, "A:SUB").ok()); // relative to A:'s current directory
    EXPECT_EQ(console_from(from), " \n" + drive_listing("A:\\", "A:\\SUB", "A:\\SUB"));
}

// --- Change directory --------------------------------------------------------

TEST_F(DirectoryCommands, ChangeDirectoryWithAnEmptyPathRebuildsAndLists)
{
    start();
    a.write("LATE.TXT", "made after the start");
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("LATE.TXT")).value.found);
    size_t from = console_size();
    // The empty path changes no directory but still takes a new snapshot, which is how the file
    // written after the start becomes visible.
    Reply reply = change_dir(line(), 0, "");
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x3F, 0x3F})));
    EXPECT_EQ(console_from(from), " \n" + drive_listing("A:\\", "B:\\", "D:\\"));
    EXPECT_TRUE(find(line(), 0, FindMode::forward, 0, name("LATE.TXT")).value.found);
}

TEST_F(DirectoryCommands, ChangeDirectoryToAMissingDirectoryKeepsTheDrive)
{
    start();
    size_t from = console_size();
    // The client gets the same success reply as for a good path. The failure shows only on the
    // console, and the listing after it proves that B: stayed where it was.
    EXPECT_EQ(hex(change_dir(line(), 1, "NOPE").bytes), hex(bytes({0x3F, 0x3F})));
    EXPECT_EQ(console_from(from), " \n [ Unknown path ] 'NOPE'\n" + drive_listing("A:\\", "B:\\", "D:\\"));
}

TEST_F(DirectoryCommands, ChangeDirectoryDownAndUp)
{
    a.make_dir("SUB");
    a.write("SUB/IN.TXT", "x");
    start();
    size_t from = console_size();
    ASSERT_TRUE(change_dir(line(), 0, "SUB").ok());
    EXPECT_EQ(console_from(from), " \n" + drive_listing("A:\\SUB", "B:\\", "D:\\"));
    EXPECT_TRUE(find(line(), 0, FindMode::forward, 0, name("IN.TXT")).value.found);

    from = console_size();
    ASSERT_TRUE(change_dir(line(), 0, "..").ok());
    EXPECT_EQ(console_from(from), " \n" + drive_listing("A:\\", "B:\\", "D:\\"));
    // The snapshot must follow the drive back up: IN.TXT exists only in SUB, so finding it here
    // would mean that the old snapshot is still in use.
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("IN.TXT")).value.found);
}

TEST_F(DirectoryCommands, ChangeDirectoryStopsAfter127Characters)
{
    start();
    // 127 characters are stored; the two after them open the next request,
    // which is no request ("AA"): it gets "@" and no answer.
    std::string path(129, 'A');
    size_t from = console_size();
    Reply reply = change_dir(line(), 0, path, -1);
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x3F, 0x3F})));
    // Only the two leading bytes are compared, as the free space itself varies. They show that the
    // server is back in step after the surplus characters.
    EXPECT_EQ(hex(free_space(line(), 0).bytes).substr(0, 6), "2F 2F ");
    std::string console = console_from(from);
    EXPECT_NE(console.find(" [ Unknown path ] '" + std::string(127, 'A') + "'\n"), std::string::npos) << console;
    // A single "@" stands for the pair "AA", and the "U" right behind it belongs to the free space
    // request, so nothing else was read in between.
    EXPECT_NE(console.find(drive_listing("A:\\", "B:\\", "D:\\") + "@U"), std::string::npos) << console;
}

} // namespace
} // namespace e2e

// Create, open and close through the real server on real directories.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "support/open_descriptors.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace e2e {
namespace {
using namespace kob_client;

// The notice for a name that exists on disk but not in the snapshot, in
// Shift-JIS as the C locale passes it.
std::string hidden_file_notice(const std::string& path)
{
    // The text ends with the notice's own newline; a caller adds the failure mark "\n!\n" itself.
    // It is compared byte for byte with the server's console, so the Shift-JIS bytes are spelled
    // as escapes and do not depend on the encoding of this source.
    return "\n \x81\x83\x92\x8d\x88\xd3\x81\x84 '" + path +
           "'\n"
           "\x81\x40\x83\x7c\x83\x50\x83\x52\x83\x93\x91\xa4\x82\xa9\x82\xe7\x82\xcd\x8c\xa9\x82\xa6\x82\xdc\x82\xb9"
           "\x82\xf1\x82\xaa\x81\x41\x8e\xc0\x8d\xdb\x82\xc9\x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xdc"
           "\x82\xb7\x81\x42\n"
           "\x81\x40\x82\xe6\x82\xc1\x82\xc4 create \x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
}

// Adds nothing to ServedDrives; it only gives these tests a suite name of their own.
class CreateOpenClose : public ServedDrives {};

TEST_F(CreateOpenClose, CreateMakesANewFileWithTheCreateLine)
{
    start();
    // The console grows over the whole run, so its size is noted just before a request and
    // console_from answers only what that request printed.
    size_t from = console_size();
    Reply reply = create_file(line(), 0, 0, 0x20, name("NEW.TXT"));
    // A create answers 20h twice when it succeeds and 20h FFh when it is refused; open and close
    // follow the same pattern with 21h and 22h.
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0x20})));
    EXPECT_TRUE(a.exists("NEW.TXT"));
    EXPECT_EQ(console_from(from), " \n [ Create ] 'A:\\NEW.TXT'\n");

    // The new handle reads and writes: create leaves access mode 3.
    Answer<HandleInfo> info = handle_info(line(), 0);
    ASSERT_TRUE(info.ok()) << client_error_text(info.error);
    EXPECT_EQ(info.value.access_mode, 3);
}

TEST_F(CreateOpenClose, CreateOverAVisibleFileTruncatesIt)
{
    // Written before start() so that the server's first listing holds it. That is what makes this
    // create a truncation and not the refusal tested next. The lower-case host name is still found
    // as OLD.TXT.
    a.write("old.txt", "something long enough");
    start();
    Reply reply = create_file(line(), 0, 0, 0x20, name("OLD.TXT"));
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0x20})));
    EXPECT_TRUE(a.read("old.txt").empty());
    EXPECT_EQ(a.names(), std::vector<std::string>{"old.txt"}); // the host file itself, no second one
}

TEST_F(CreateOpenClose, ASecondCreateBeforeAnyCloseIsRefusedWithTheNotice)
{
    start();
    // The name was not there at start() and no close follows, so the snapshot still lacks it
    // although the file is on disk.
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("NEW.TXT")).ok());
    ASSERT_TRUE(write_file(line(), 0, bytes("kept")).ok());

    size_t from = console_size();
    // A second handle, because a create on handle 0 would also close the file it holds and mix two
    // behaviours.
    Reply second = create_file(line(), 1, 0, 0x20, name("NEW.TXT"));
    EXPECT_EQ(hex(second.bytes), hex(bytes({0x20, 0xFF})));
    // The [ Create ] line comes even for a refused create; the notice follows it, then the failure
    // mark.
    EXPECT_EQ(console_from(from), " \n [ Create ] 'A:\\NEW.TXT'\n" + hidden_file_notice("A:\\NEW.TXT") + "\n!\n");

    // Nothing was truncated; the first handle still works.
    ASSERT_TRUE(close_file(line(), 0).ok());
    EXPECT_EQ(hex(a.read("NEW.TXT")), hex(bytes("kept")));
}

TEST_F(CreateOpenClose, AFileTheSnapshotLeavesOutIsRefusedWithTheNotice)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("SYS.DAT", "system file");
    std::string path = a.file("SYS.DAT");
    // The value is stored as text, four characters without the terminating null. 24h is archive
    // (20h) plus system (04h); 33h is 20h + 10h + 02h + 01h, so the system bit is the one it
    // lacks. This must be set before start(), which makes the listing.
    if (::setxattr(path.c_str(), "user.DOSATTRIB", "0x24", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << a.path();
    start(); // the default find attribute 33h lists no system files

    size_t from = console_size();
    Reply reply = create_file(line(), 0, 0, 0x20, name("SYS.DAT"));
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0xFF})));
    EXPECT_EQ(console_from(from), " \n [ Create ] 'A:\\SYS.DAT'\n" + hidden_file_notice("A:\\SYS.DAT") + "\n!\n");
    EXPECT_EQ(hex(a.read("SYS.DAT")), hex(bytes("system file")));
}

TEST_F(CreateOpenClose, AFileBeyondMaxFilesIsRefusedWithTheNotice)
{
    a.write("FIRST.TXT", "1");
    a.write("SECOND.TXT", "2");
    // With room for one file in the listing, the test counts on SECOND.TXT being the one left out,
    // so it is refused like any name the snapshot lacks and keeps its content.
    start({.arguments = {"-F1"}});
    Reply reply = create_file(line(), 0, 0, 0x20, name("SECOND.TXT"));
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0xFF})));
    EXPECT_EQ(hex(a.read("SECOND.TXT")), hex(bytes("2")));
}

// Names that are not one 8.3 name are refused before anything is made: the
// path is built from the client's bytes and must not leave the directory.
TEST_F(CreateOpenClose, CreateRefusesNamesThatAreNotOneDosName)
{
    // Only SUB is served, and its parent is a temporary directory too, so a file that escaped one
    // level up would show in served.names().
    TempDir served;
    served.make_dir("SUB");
    // The names are given in packed form, the base padded to eight bytes and the extension
    // following without a dot: "SUB\X" and three spaces, then "TXT".
    const PackedName refused[] = {
        raw_name("..\\ESCAPETXT"), // a separator and dots
        raw_name("SUB\\X   TXT"),  // into a subdirectory
        raw_name("SUB/X   TXT"),
        raw_name("A.B     TXT"), // a dot in the base name
        raw_name("A?      TXT"), // wildcards
        raw_name("A*      TXT"),
        raw_name("A B     TXT"), // a space inside
        raw_name("        TXT"), // no base name
        raw_name("A\x01      TXT"), // a control byte
        raw_name("A:B     TXT"),
        raw_name("A|B     TXT"),
        raw_name("ABCDEFG\x81TXT"), // a Shift-JIS lead byte without its second byte
        raw_name(".          "),
        raw_name("..         "),
    };
    start({.directories = {served.file("SUB")}});
    for (const PackedName& bad : refused) {
        Reply reply = create_file(line(), 0, 0, 0x20, bad);
        EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0xFF}))) << hex(Bytes(bad.begin(), bad.end()));
    }
    EXPECT_TRUE(served.names() == std::vector<std::string>{"SUB"});
    DIR* sub = ::opendir(served.file("SUB").c_str());
    ASSERT_NE(sub, nullptr);
    size_t entries = 0;
    // Each comparison adds 0 or 1. Names that begin with a dot are passed over, which leaves out
    // "." and "..".
    while (dirent* entry = ::readdir(sub))
        entries += entry->d_name[0] != '.';
    ::closedir(sub);
    EXPECT_EQ(entries, 0u);
}

TEST_F(CreateOpenClose, CreateKeepsAShiftJisPairWhoseSecondByteIsABackslash)
{
    start();
    // 表 is 95h 5Ch: the 5Ch is part of the character, not a separator.
    Reply reply = create_file(line(), 0, 0, 0x20, raw_name("\x95\x5c      TXT"));
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x20, 0x20})));
    // On the host the name is UTF-8: the pair 95h 5Ch has become the three bytes E8h A1h A8h.
    EXPECT_TRUE(a.exists("\xe8\xa1\xa8.TXT")) << testing::PrintToString(a.names());
}

TEST_F(CreateOpenClose, OpenOfANameNotInTheSnapshotPrintsNothingOfItsOwn)
{
    start();
    size_t from = console_size();
    Reply reply = open_file(line(), 0, 0, OpenMode::read, name("MISSING.TXT"));
    EXPECT_EQ(hex(reply.bytes), hex(bytes({0x21, 0xFF})));
    // No [ Open ] line here, only the failure mark: that line is printed once the name is found,
    // as the refused modes in the next test show.
    EXPECT_EQ(console_from(from), " \n!\n");
}

TEST_F(CreateOpenClose, OpenTakesTheTwoLowBitsOfTheMode)
{
    a.write("DATA.TXT", "data");
    start();
    struct Case {
        uint8_t mode;
        bool opens;
        uint8_t access_mode;
    };
    // Only mode & 3 counts: 04h & 3 is 0 and is refused like 00h, while 81h & 3 is 1 and opens for
    // reading.
    const Case cases[] = {{0x00, false, 0}, {0x04, false, 0}, {0x81, true, 1}, {0x02, true, 2}, {0x03, true, 3}};
    for (const Case& test : cases) {
        size_t from = console_size();
        Reply reply = open_file(line(), 0, 0, test.mode, name("DATA.TXT"));
        SCOPED_TRACE(testing::Message() << "mode " << int(test.mode));
        EXPECT_EQ(hex(reply.bytes), hex(bytes({0x21, test.opens ? 0x21 : 0xFF})));
        std::string expected = " \n [ Open ] 'A:\\DATA.TXT'\n";
        EXPECT_EQ(console_from(from), test.opens ? expected : expected + "\n!\n");
        if (test.opens) {
            // Handle 0 is not closed between cases; the next successful open replaces it, so the
            // mode read here is that of the latest open.
            Answer<HandleInfo> info = handle_info(line(), 0);
            EXPECT_EQ(info.value.access_mode, test.access_mode);
        }
    }
}

TEST_F(CreateOpenClose, CloseAnswersTwiceAndASecondCloseFails)
{
    a.write("DATA.TXT", "data");
    start();
    ASSERT_TRUE(open_file(line(), 4, 0, OpenMode::read, name("DATA.TXT")).ok());
    size_t from = console_size();
    EXPECT_EQ(hex(close_file(line(), 4).bytes), hex(bytes({0x22, 0x22})));
    EXPECT_EQ(hex(close_file(line(), 4).bytes), hex(bytes({0x22, 0xFF})));
    // This covers both closes above; the mark at the end belongs to the one that failed.
    EXPECT_EQ(console_from(from), "CC\n!\n");
    // A handle never opened fails the same way.
    EXPECT_EQ(hex(close_file(line(), 9).bytes), hex(bytes({0x22, 0xFF})));

    // The record keeps its name after the close.
    Answer<NameInfo> info = name_info(line(), 4);
    // After the two answer bytes comes the packed name, "DATA" padded to eight and "TXT", then one
    // more byte, 20h.
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0x2A, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 'T', 'X', 'T', 0x20})));
}

TEST_F(CreateOpenClose, NewFilesAreVisibleOnEveryDriveAfterAClose)
{
    a.write("OPEN.TXT", "x");
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("ONA.TXT")).ok());
    ASSERT_TRUE(create_file(line(), 1, 1, 0x20, name("ONB.TXT")).ok());
    ASSERT_TRUE(create_file(line(), 2, 2, 0x20, name("ONC.TXT")).ok());
    ASSERT_TRUE(write_file(line(), 1, bytes("bee")).ok());
    // ONB.TXT exists and has been written to, but find answers from the snapshot, which no close
    // has rebuilt yet.
    EXPECT_FALSE(find(line(), 1, FindMode::forward, 0, name("ONB.TXT")).value.found);

    // Closing a handle of drive A rebuilds all three drives.
    ASSERT_TRUE(open_file(line(), 3, 0, OpenMode::read, name("OPEN.TXT")).ok());
    // Handles 0 to 2 stay open, so the new files become visible through this close alone and not
    // through their own.
    ASSERT_TRUE(close_file(line(), 3).ok());
    EXPECT_TRUE(find(line(), 0, FindMode::forward, 0, name("ONA.TXT")).value.found);
    EXPECT_TRUE(find(line(), 1, FindMode::forward, 0, name("ONB.TXT")).value.found);
    EXPECT_TRUE(find(line(), 2, FindMode::forward, 0, name("ONC.TXT")).value.found);
    EXPECT_TRUE(c.exists("ONC.TXT"));
}

TEST_F(CreateOpenClose, ReopeningAnOpenHandleClosesTheEarlierFile)
{
    a.write("DATA.TXT", "data");
    // VIS.TXT must be in the snapshot from the start, or the repeated creates below would be
    // refused with the notice.
    a.write("VIS.TXT", "visible");
    start();
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("DATA.TXT")).ok());
    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("VIS.TXT")).ok());
    // Counted with both handles already holding a file, so replacing either one must leave the
    // number unchanged.
    size_t after_first = open_descriptors(server->pid()).size();
    // A count of zero would let the comparison after the loop hold without proving anything.
    ASSERT_GT(after_first, 0u);
    // One descriptor left behind by each replacement would add 80 over the 40 rounds.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("DATA.TXT")).ok()) << "open " << i;
        ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("VIS.TXT")).ok()) << "create " << i;
    }
    EXPECT_EQ(open_descriptors(server->pid()).size(), after_first);
    EXPECT_EQ(hex(close_file(line(), 0).bytes), hex(bytes({0x22, 0x22})));
    EXPECT_EQ(hex(close_file(line(), 1).bytes), hex(bytes({0x22, 0x22})));
}

TEST_F(CreateOpenClose, CreateAndOpenLinesShowAlsoWithMarksOff)
{
    a.write("DATA.TXT", "data");
    start({.arguments = {"-M"}});
    size_t from = console_size();
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("DATA.TXT")).ok());
    EXPECT_EQ(hex(open_file(line(), 0, 0, 0x00, name("DATA.TXT")).bytes), hex(bytes({0x21, 0xFF})));
    // With -M the blank before each line's newline and the "\n!\n" of the refused second open are
    // both gone; only the [ Open ] lines remain.
    EXPECT_EQ(console_from(from), "\n [ Open ] 'A:\\DATA.TXT'\n\n [ Open ] 'A:\\DATA.TXT'\n");
}

} // namespace
} // namespace e2e

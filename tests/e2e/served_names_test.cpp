// What the pocket computer sees of host names on the real server: every file
// and directory, under its 8.3 name or a stable alias, reachable by every
// request; directories served whatever their names; drives that are read
// only; dot files only when asked for.

#include "e2e/fixture.h"
#include "support/younger_file.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace e2e {
namespace {

using namespace kob_client;
using ::testing::MatchesRegex;

std::map<std::string, std::string> listing(const ClientLine& line, uint8_t drive)
{
    std::map<std::string, std::string> names; // DOS name -> itself, sorted
    Answer<std::vector<Found>> found = list_entries(line, drive, raw_name("???????????"));
    for (const Found& entry : found.value)
        names[unpack_name(entry.name)] = unpack_name(entry.name);
    return names;
}

std::string alias_of(const std::map<std::string, std::string>& names, const std::string& pattern)
{
    for (const auto& [dos, _] : names) {
        if (std::regex_match(dos, std::regex(pattern)))
            return dos;
    }
    return {};
}

class ServedNames : public ServedDrives {};

TEST_F(ServedNames, EveryHostNameIsSeenUnderItsNameOrAStableAlias)
{
    struct Case {
        const char* host;
        const char* seen; // a regular expression of the DOS name
    } cases[] = {
        {"README.TXT", "README\\.TXT"},
        {"letter to bob.txt", "LET~[0-9A-Z]{4}\\.TXT"},
        {"data.tar.gz", "DAT~[0-9A-Z]{4}\\.GZ"},
        {"README.markdown", "REA~[0-9A-Z]{4}\\.MAR"},
        {"PROG.BAS", "PROG\\.BAS"},
        {"Prog.Bas", "PRO~[0-9A-Z]{4,5}\\.BAS"}, // the younger case twin of PROG.BAS, which keeps the name
        {"\xE3\x82\xAB\xE3\x82\x99\xE3\x82\xA4\xE3\x83\x88\xE3\x82\x99.TXT", "\x83K\x83""C\x83h\\.TXT"}, // decomposed ガイド
        {"\xE3\x80\x9C.TXT", "\x81`\\.TXT"}, // 〜 WAVE DASH
    };
    for (const Case& test : cases) {
        if (std::string_view(test.host) == "Prog.Bas") {
            ASSERT_TRUE(test_support::make_younger(a.file("PROG.BAS"), a.file(test.host), test.host));
        } else {
            a.write(test.host, test.host);
        }
    }
    a.make_dir("My Programs");
    a.write(".secret", "key");

    std::map<std::string, std::string> first;
    for (int run = 0; run < 2; ++run) {
        if (run == 1) { // other files come and go between the runs
            a.write("zzz other name.txt", "x");
            a.write("another one.dat", "x");
        }
        start();
        std::map<std::string, std::string> names = listing(line(), 0);
        EXPECT_EQ(names.size(), std::size(cases) + 1 + 2 * run) << ::testing::PrintToString(names);
        for (const Case& test : cases) {
            std::string dos = alias_of(names, test.seen);
            ASSERT_FALSE(dos.empty()) << test.host << " as " << test.seen << " in " << ::testing::PrintToString(names);
            // Each opens under the name it is seen by and reads as the host file.
            ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name(dos)).ok()) << dos;
            Answer<ReadData> read = read_file(line(), 0, 100);
            EXPECT_EQ(std::string(read.value.data.begin(), read.value.data.end()), test.host);
            ASSERT_TRUE(close_file(line(), 0).ok());
            if (run == 0)
                first[test.host] = dos;
            else
                EXPECT_EQ(first[test.host], dos) << test.host; // stable across runs and other files
        }
        EXPECT_FALSE(alias_of(names, "MYP~[0-9A-Z]{4}").empty());
        EXPECT_TRUE(alias_of(names, ".*SECRE.*").empty()); // dot files stay invisible
        server->stop();
        server.reset();
    }
}

TEST_F(ServedNames, EveryRequestWorksThroughAnAlias)
{
    a.write("letter to bob.txt", "dear bob");
    a.make_dir("My Programs");
    a.write("My Programs/long program name.bas", "10 PRINT");
    start();
    std::map<std::string, std::string> names = listing(line(), 0);
    std::string letter = alias_of(names, "LET~.*");
    std::string folder = alias_of(names, "MYP~.*");
    ASSERT_FALSE(letter.empty());
    ASSERT_FALSE(folder.empty());

    // Create over it truncates that host file; entry information changes it.
    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name(letter)).ok());
    ASSERT_TRUE(write_file(line(), 1, bytes("new text")).ok());
    ASSERT_TRUE(close_file(line(), 1).ok());
    EXPECT_EQ(hex(a.read("letter to bob.txt")), hex(bytes("new text")));
    ASSERT_TRUE(entry_info_set(line(), 0, name(letter), 0x21, 0, 0).ok());
    struct stat status {};
    ASSERT_EQ(::stat(a.file("letter to bob.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    ASSERT_TRUE(entry_info_set(line(), 0, name(letter), 0x20, 0, 0).ok());
    // Rename from the alias to a real name, and delete.
    ASSERT_TRUE(rename_entry(line(), 0, name(letter), name("LETTER.TXT")).ok());
    EXPECT_TRUE(a.exists("LETTER.TXT"));
    EXPECT_FALSE(a.exists("letter to bob.txt"));
    ASSERT_TRUE(delete_entry(line(), 0, name("LETTER.TXT")).ok());
    // Change into the aliased directory; the mapping shows the alias.
    size_t before = console_size();
    ASSERT_TRUE(change_dir(line(), 0, folder).ok());
    EXPECT_NE(console_from(before).find(" A|A:\\" + folder + "\n"), std::string::npos) << console_from(before);
    std::string program = alias_of(listing(line(), 0), "LON~.*\\.BAS");
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name(program)).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    // The host name written out whole is a path component too.
    ASSERT_TRUE(change_dir(line(), 1, "A:\\My Programs").ok());
}

// A program stores the alias of the one report in a folder; 200 newer
// reports come, one of them with the same first alias and first in byte
// order. In that run and the next the stored alias still names the first
// report, and a create through it truncates that report only.
TEST_F(ServedNames, AStoredAliasKeepsItsFileAfterNewerNamesThatMeetIt)
{
    const std::string older = "report 951.txt"; // "report 2344.txt" has its first alias
    a.write(older, older);
    start();
    std::map<std::string, std::string> names = listing(line(), 0);
    ASSERT_EQ(names.size(), 1u);
    const std::string stored = names.begin()->first;
    std::vector<std::string> newer;
    for (int number = 2200; number < 2400; ++number) {
        std::string name = "report " + std::to_string(number) + ".txt";
        newer.push_back(name);
        if (number == 2344) {
            ASSERT_TRUE(test_support::make_younger(a.file(older), a.file(name), name));
        } else {
            a.write(name, name);
        }
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the same run" : "the next run");
        if (run == 1) {
            ASSERT_EQ(server->stop(), 0);
            start();
        }
        ASSERT_TRUE(change_dir(line(), 0, "").ok()); // the drive read again
        Answer<EntryInfo> entry = entry_info_get(line(), 0, name(stored));
        ASSERT_TRUE(entry.ok());
        EXPECT_EQ(entry.value.size, older.size());
        ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name(stored)).ok());
        ASSERT_TRUE(close_file(line(), 0).ok());
        EXPECT_TRUE(a.read(older).empty());
        for (const std::string& other : newer)
            ASSERT_EQ(hex(a.read(other)), hex(bytes(other))) << "a create through " << stored << " truncated " << other;
        a.write(older, older);
    }
}

TEST_F(ServedNames, ADotFileIsSeenOnlyWithDotFiles)
{
    a.write(".profile", "settings");
    start({.host_options = {"--dot-files"}});
    EXPECT_FALSE(alias_of(listing(line(), 0), "PRO~.*").empty());
}

TEST_F(ServedNames, NoRequestChangesAReadOnlyDrive)
{
    b.write("LIB.BAS", "10 REM");
    start({.host_options = {"--read-only=B"}});
    EXPECT_FALSE(create_file(line(), 1, 1, 0x20, name("NEW.BAS")).ok());
    EXPECT_FALSE(open_file(line(), 2, 1, OpenMode::read_write, name("LIB.BAS")).ok()) << "as a read-only file";
    ASSERT_TRUE(open_file(line(), 2, 1, OpenMode::read, name("LIB.BAS")).ok());
    EXPECT_EQ(hex(read_file(line(), 2, 100).value.data), hex(bytes("10 REM")));
    EXPECT_FALSE(write_file(line(), 2, bytes("changed")).ok());
    EXPECT_FALSE(put_byte(line(), 2, 'x').ok());
    ASSERT_TRUE(close_file(line(), 2).ok());
    EXPECT_FALSE(rename_entry(line(), 1, name("LIB.BAS"), name("OLD.BAS")).ok());
    EXPECT_FALSE(delete_entry(line(), 1, name("LIB.BAS")).ok());
    EXPECT_FALSE(entry_info_set(line(), 1, name("LIB.BAS"), 0x21, 0, 0).ok());
    EXPECT_EQ(hex(b.read("LIB.BAS")), hex(bytes("10 REM")));
    EXPECT_EQ(b.names(), std::vector<std::string>{"LIB.BAS"});
    // The other drives stay writable.
    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("NEW.BAS")).ok());
    ASSERT_TRUE(close_file(line(), 1).ok());
    EXPECT_TRUE(a.exists("NEW.BAS"));
}

// Directories given and started in whatever their names: long, Japanese in
// UTF-8, outside code page 932, and deeper than a DOS path can say.
TEST_F(ServedNames, AnyHostDirectoryIsServed)
{
    std::string deep = "deep";
    for (int level = 0; level < 16; ++level)
        deep += "/abcdefgh";
    for (const std::string& directory : {std::string("pocket-files"), std::string("\xE8\xA1\xA8\xE8\xA8\x88\xE7\xAE\x97"),
                                         std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"), deep}) {
        std::string path = a.path();
        size_t start_at = 0;
        while (start_at <= directory.size()) { // every level of it
            size_t end = directory.find('/', start_at);
            path += "/" + directory.substr(start_at, end - start_at);
            ::mkdir(path.c_str(), 0777);
            if (end == std::string::npos)
                break;
            start_at = end + 1;
        }
        ASSERT_EQ(::access(path.c_str(), F_OK), 0);
        std::FILE* file = std::fopen((path + "/HELLO.TXT").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("hello", file);
        std::fclose(file);
        for (const char* locale : {"C", "C.UTF-8"}) {
            start({.directories = {path}, .mount_directories = false, .environment = {{"LC_ALL", locale}}});
            EXPECT_EQ(server->console().find("Unknown path"), std::string::npos) << directory << server->console();
            EXPECT_EQ(server->errors().find("names no directory"), std::string::npos) << directory;
            ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("HELLO.TXT")).ok()) << directory;
            EXPECT_EQ(hex(read_file(line(), 0, 10).value.data), hex(bytes("hello")));
            ASSERT_TRUE(close_file(line(), 0).ok());
            if (directory == deep) {
                EXPECT_NE(server->console().find(" A|D:\\\n"), std::string::npos) << server->console();
            }
            EXPECT_EQ(server->stop(), 0);
            server.reset();
        }
    }
}

TEST_F(ServedNames, AnArgumentThatNamesNoDirectoryIsSaidOnStandardError)
{
    start({.directories = {a.file("nothing here")}, .mount_directories = false});
    EXPECT_NE(server->console().find(" [ Unknown path ] '"), std::string::npos);
    EXPECT_NE(server->errors().find("names no directory; drive A: serves"), std::string::npos) << server->errors();
}

} // namespace
} // namespace e2e

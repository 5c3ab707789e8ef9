// Find first and find next on real directories: what is listed, in which
// order, with which attributes, dates and sizes.

#include "support/host_backends.h"
#include "dos_fixture.h"
#include "support/younger_file.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using FindTest = DosDrivesTest;

// Twelve host entries are made and nine are expected in the listing. Names that fit DOS appear in
// upper case, the others under an alias, and each listed name must then lead back to its entry.
TEST_F(FindTest, ListsEveryFileAndDirectoryUnderItsNameOrItsAlias)
{
    a.file("readme.txt", "hello");
    a.file("longfilename.txt");     // base name too long
    a.file("a.b.c");                // two dots
    a.file(".profile");             // the host's own hidden file: never listed
    a.file("caf\xC3\xA9.txt");      // é: not in code page 932
    a.file("\xC2\xA5.txt");         // ¥ becomes 5Ch in code page 932: a refused byte
    a.file("表.txt");               // 95h 5Ch
    a.file("想.txt");               // 91h 7Ah
    a.directory("My Programs");
    ASSERT_EQ(::mkfifo(a.at("pipe").c_str(), 0644), 0); // neither file nor directory
    ASSERT_EQ(::symlink("readme.txt", a.at("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", a.at("dangling").c_str()), 0);

    std::vector<std::string> names = listed("A:\\*.*");
    using ::testing::AllOf;
    using ::testing::Contains;
    using ::testing::EndsWith;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    // Missing from the twelve are .profile, the pipe and the dangling link. The link to readme.txt
    // counts, as it leads to a file.
    EXPECT_EQ(names.size(), 9u) << ::testing::PrintToString(names);
    for (const char* name : {"LINK.TXT", "README.TXT", "\x91\x7A.TXT", "\x95\x5C.TXT"})
        EXPECT_THAT(names, Contains(name));
    // Only the start and the extension of an alias are checked, not what follows the tilde. The
    // start is what can be kept of the host name: "a.b" gives AB, the space in "My Programs" drops
    // out, and the yen sign leaves nothing before the tilde.
    EXPECT_THAT(names, Contains(AllOf(StartsWith("LON~"), EndsWith(".TXT"))));
    EXPECT_THAT(names, Contains(AllOf(StartsWith("AB~"), EndsWith(".C"))));
    EXPECT_THAT(names, Contains(AllOf(StartsWith("CAF~"), EndsWith(".TXT"))));
    EXPECT_THAT(names, Contains(AllOf(StartsWith("~"), EndsWith(".TXT"))));
    EXPECT_THAT(names, Contains(AllOf(StartsWith("MYP~"), ::testing::Not(HasSubstr(".")))));

    // Each opens by the name it lists as, and by its host name written out whole.
    for (const std::string& name : names) {
        DosResult<uint16_t> opened = dos.open(("A:\\" + name).c_str(), 0);
        // A directory cannot be opened as a file, so its alias is tried by entering it and going
        // back to the root.
        if (name.rfind("MYP~", 0) == 0) {
            EXPECT_EQ(opened.error, DosError::access_denied) << name; // a directory
            EXPECT_EQ(dos.change_directory(("A:\\" + name).c_str()), DosError::none);
            EXPECT_EQ(dos.change_directory("A:\\"), DosError::none);
            continue;
        }
        ASSERT_TRUE(opened.ok()) << name;
        EXPECT_EQ(dos.close(opened.value), DosError::none);
    }
    DosResult<uint16_t> whole = dos.open("A:\\longfilename.txt", 0);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(dos.close(whole.value), DosError::none);
    EXPECT_EQ(dos.change_directory("A:\\My Programs"), DosError::none);
    // The name cut to eight letters is not the alias, so it must not reach the long file by
    // chance.
    EXPECT_EQ(dos.open("A:\\LONGFILE.TXT", 0).error, DosError::file_not_found);
    EXPECT_FALSE(dos.open("A:\\.profile", 0).ok());
}

// A twin made later never takes the name the older one was listed under,
// though it comes first in host byte order; the DOS name reaches the older
// also where the younger's host name is that DOS name itself.
TEST_F(FindTest, OfTwoCaseTwinsTheOlderKeepsTheNameAndTheYoungerGetsAnAlias)
{
    struct Case {
        std::string older, younger; // both hold 5 bytes
    };
    // An upper-case F (46h) sorts before a lower-case f (66h), so a rule that took the first host
    // name would give the younger file the plain name in both pairs.
    for (const Case& twins : {Case{"foo.txt", "Foo.txt"}, Case{"foo.txt", "FOO.TXT"}}) {
        SCOPED_TRACE(twins.younger);
        // Each pair gets its own directory and its own VirtualDos, so the files of the first pair
        // cannot meet those of the second.
        TemporaryDirectory folder;
        VirtualDos run(VirtualDosSettings{{{'A', folder.path()}}, 20, -1});
        folder.file(twins.older, "older");
        // Without a real difference in age the test would prove nothing, so a failure to make one
        // ends it here.
        ASSERT_TRUE(test_support::make_younger(folder.at(twins.older), folder.at(twins.younger), "young"));
        std::vector<Found> all = find_all(run, "A:\\*.*", 0x37);
        ASSERT_EQ(all.size(), 2u);
        // FOO.TXT comes first because its base name is padded with spaces, and a space (20h) sorts
        // before the tilde (7Eh).
        EXPECT_EQ(all[0].name, "FOO.TXT");
        EXPECT_THAT(all[1].name, ::testing::StartsWith("FOO~"));

        // The host spellings that are no listed name reach their own files.
        std::map<std::string, std::string> reaches{{"A:\\FOO.TXT", "older"}, {"A:\\" + all[1].name, "young"}};
        // In the second pair the younger file's host name is the listed DOS name itself, which
        // belongs to the older one, so only the two listed names are tried.
        if (twins.younger != "FOO.TXT") {
            reaches["A:\\" + twins.older] = "older";
            reaches["A:\\" + twins.younger] = "young";
        }
        for (const auto& [path, content] : reaches) {
            DosResult<uint16_t> opened = run.open(path.c_str(), 0);
            ASSERT_TRUE(opened.ok()) << path;
            // The buffer starts as zeros and is longer than the 5 bytes read, so the text ends in
            // a zero byte as the string comparison needs.
            char text[8] = {};
            EXPECT_EQ(run.read(opened.value, text, sizeof text).value, 5);
            EXPECT_STREQ(text, content.c_str()) << path;
            EXPECT_EQ(run.close(opened.value), DosError::none);
        }
    }
}

TEST_F(FindTest, DotEntriesFirstInASubdirectoryThenPackedNameOrder)
{
    a.directory("sub");
    // The files are made out of order, so a listing in order of creation would fail.
    for (const char* name : {"sub/A-1", "sub/A.B", "sub/A", "sub/Z.TXT", "sub/B"})
        a.file(name);
    // Packed names: "A          " < "A       B  " < "A-1        " < "B" < "Z       TXT";
    // host byte order would put A-1 before A.B.
    EXPECT_THAT(listed("A:\\SUB\\????????.???"), ElementsAre(".", "..", "A", "A.B", "A-1", "B", "Z.TXT"));
    EXPECT_THAT(listed("A:\\????????.???"), ElementsAre("SUB")); // none at a drive's root
    // A search without the directory bit leaves out the dot entries as well, since they are
    // directories.
    EXPECT_THAT(listed("A:\\SUB\\*.*", 0x00), ElementsAre("A", "A.B", "A-1", "B", "Z.TXT"));
    // A dot entry can also be asked for by its own name and is then the only match.
    EXPECT_THAT(listed("A:\\SUB\\.."), ElementsAre(".."));
}

TEST_F(FindTest, AttributesAndTheSearchAttributeRule)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.file("plain");
    a.file("hidden");
    a.attribute("hidden", "0x22");
    a.file("system");
    a.attribute("system", "0x24");
    a.file("readonly");
    a.mode("readonly", 0444);
    a.file("noarch");
    a.attribute("noarch", "0x00");
    a.directory("dir");
    a.directory("hiddir");
    a.attribute("hiddir", "0x12");

    struct Case {
        uint8_t search;
        std::vector<std::string> names;
    };
    // The bits 0x02, 0x04 and 0x10 widen a search, and an entry is listed only if the search holds
    // all of these bits that the entry has. HIDDIR (0x12) is therefore missing at 0x02 and at 0x10
    // and appears at 0x12. The label bit 0x08 shuts out files only when it stands alone: with 0x3F
    // they are listed.
    const Case cases[] = {
        {0x00, {"NOARCH", "PLAIN", "READONLY"}},
        {0x01, {"NOARCH", "PLAIN", "READONLY"}}, // read-only and archive never narrow a search
        {0x20, {"NOARCH", "PLAIN", "READONLY"}},
        {0x02, {"HIDDEN", "NOARCH", "PLAIN", "READONLY"}},
        {0x04, {"NOARCH", "PLAIN", "READONLY", "SYSTEM"}},
        {0x10, {"DIR", "NOARCH", "PLAIN", "READONLY"}},
        {0x12, {"DIR", "HIDDEN", "HIDDIR", "NOARCH", "PLAIN", "READONLY"}},
        {0x08, {}}, // the volume label alone, and there is none
        {0x33, {"DIR", "HIDDEN", "HIDDIR", "NOARCH", "PLAIN", "READONLY"}},
        {0x3F, {"DIR", "HIDDEN", "HIDDIR", "NOARCH", "PLAIN", "READONLY", "SYSTEM"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listed("A:\\*.*", c.search), c.names) << int{c.search};

    std::map<std::string, int> attributes;
    for (const Found& found : find_all(dos, "A:\\*.*", 0x3F))
        attributes[found.name] = found.attributes;
    // PLAIN has nothing stored and reads as archive, while NOARCH has a stored zero and reads as
    // 0x00, so a missing value and a zero value must be told apart. READONLY takes its 0x01 from
    // the host mode.
    EXPECT_EQ(attributes, (std::map<std::string, int>{{"DIR", 0x10},
                                                      {"HIDDEN", 0x22},
                                                      {"HIDDIR", 0x12},
                                                      {"NOARCH", 0x00},
                                                      {"PLAIN", 0x20},
                                                      {"READONLY", 0x21},
                                                      {"SYSTEM", 0x24}}));
}

TEST_F(FindTest, SambaBinaryAttributesAreRead)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    // Version 5 as current Samba writes it (empty hex text), and version 3
    // with its hex text, both hidden and archive.
    const uint8_t version5[] = {0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t version3[] = {'0', 'x', '2', '2', 0, 0, 3, 0, 3, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    a.file("v5");
    a.file("v3");
    // The bytes go in through setxattr with their exact length, because they contain zero bytes
    // that would end a C string.
    ASSERT_EQ(::setxattr(a.at("v5").c_str(), "user.DOSATTRIB", version5, sizeof version5, 0), 0);
    ASSERT_EQ(::setxattr(a.at("v3").c_str(), "user.DOSATTRIB", version3, sizeof version3, 0), 0);
    // Both files must give the same attributes, so the order of the two results does not matter.
    std::vector<Found> all = find_all(dos, "A:\\*.*", 0x02);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].attributes, 0x22);
    EXPECT_EQ(all[1].attributes, 0x22);
    // With the hidden bit missing from the search neither file is listed, so the decoded value
    // also decides what is found and is not just reported.
    EXPECT_THAT(listed("A:\\*.*", 0x00), IsEmpty());
}

TEST_F(FindTest, DatesInLocalTimeAndSizesClampedTo32Bits)
{
    a.file("new.txt", std::string(1234, 'x'));
    // The odd second shows the rounding: DOS keeps seconds in steps of two, so 31 becomes 15,
    // which reads as 30.
    a.mtime("new.txt", local_time(2024, 3, 15, 13, 45, 31));
    a.file("old.txt");
    a.mtime("old.txt", local_time(1975, 6, 1, 12, 0, 0));
    a.file("huge.bin");
    // Cut to its low 32 bits, 5 GiB would read as 1 GiB; the largest value that fits is expected
    // instead.
    ASSERT_EQ(::truncate(a.at("huge.bin").c_str(), off_t{5} << 30), 0); // sparse, 5 GiB
    a.directory("dir");
    a.mtime("dir", local_time(2001, 2, 3, 4, 5, 6));

    std::map<std::string, Found> by_name;
    for (const Found& found : find_all(dos, "A:\\*.*", 0x10))
        by_name[found.name] = found;
    EXPECT_EQ(by_name["NEW.TXT"].size, 1234u);
    // The year is counted from 1980, so 2024 is 44. A year before 1980 has no number at all, which
    // is why OLD.TXT is held at the first day.
    EXPECT_EQ(by_name["NEW.TXT"].date, 44 << 9 | 3 << 5 | 15);
    EXPECT_EQ(by_name["NEW.TXT"].time, 13 << 11 | 45 << 5 | 15);
    EXPECT_EQ(by_name["OLD.TXT"].date, 1 << 5 | 1); // clamped to 1980-01-01
    EXPECT_EQ(by_name["OLD.TXT"].time, 0);
    EXPECT_EQ(by_name["HUGE.BIN"].size, 0xFFFFFFFFu);
    EXPECT_EQ(by_name["DIR"].size, 0u);
    EXPECT_EQ(by_name["DIR"].date, 21 << 9 | 2 << 5 | 3);
}

TEST_F(FindTest, WildcardsAndTheEndOfASearch)
{
    for (const char* name : {"readme.txt", "readme.doc", "notes.txt", "makefile", "r.txt"})
        a.file(name);
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    // Without a dot the pattern's extension is blank, so "*" matches only MAKEFILE, and
    // "MAKEFILE." means the same name as "MAKEFILE". A pattern that matches nothing gives an empty
    // list.
    const Case cases[] = {
        {"A:\\*.TXT", {"NOTES.TXT", "R.TXT", "README.TXT"}},
        {"A:\\*.txt", {"NOTES.TXT", "R.TXT", "README.TXT"}},
        {"A:\\R*.*", {"R.TXT", "README.DOC", "README.TXT"}},
        {"A:\\?EADME.*", {"README.DOC", "README.TXT"}},
        {"A:\\*", {"MAKEFILE"}}, // no dot: names without extension
        {"A:\\MAKEFILE.", {"MAKEFILE"}},
        {"A:\\README.TXT", {"README.TXT"}},
        {"A:/readme.txt", {"README.TXT"}},
        {"A:\\NONE.*", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listed(c.pattern), c.names) << c.pattern;

    FindRecord record;
    ASSERT_EQ(dos.find_first("A:\\MAKEFILE", 0, record), DosError::none);
    EXPECT_EQ(dos.find_next(record), DosError::no_more_files);
    // Asking again after the end gives the same answer: the search does not start over.
    EXPECT_EQ(dos.find_next(record), DosError::no_more_files);
    EXPECT_EQ(dos.find_first("A:\\NONE.*", 0, record), DosError::no_more_files);
    // A directory that is missing is an error of the path, unlike a pattern without a match in a
    // directory that exists.
    EXPECT_EQ(dos.find_first("A:\\MISSING\\*.*", 0, record), DosError::path_not_found);
    EXPECT_EQ(dos.find_first("Q:\\*.*", 0, record), DosError::path_not_found);
    // A record in which no search was begun must be answered like a finished search.
    FindRecord never_started;
    EXPECT_EQ(dos.find_next(never_started), DosError::no_more_files);
}

// The two searches take turns, and each must go on from its own place: ONE and TWO on A:, FOUR and
// THREE on B:.
TEST_F(FindTest, SearchesInTheirOwnRecordsRunSideBySide)
{
    a.file("one");
    a.file("two");
    b.file("three");
    b.file("four");
    FindRecord first;
    FindRecord second;
    ASSERT_EQ(dos.find_first("A:\\*.*", 0, first), DosError::none);
    ASSERT_EQ(dos.find_first("B:\\*.*", 0, second), DosError::none);
    EXPECT_EQ(found_in(first).name, "ONE");
    EXPECT_EQ(found_in(second).name, "FOUR");
    ASSERT_EQ(dos.find_next(first), DosError::none);
    ASSERT_EQ(dos.find_next(second), DosError::none);
    EXPECT_EQ(found_in(first).name, "TWO");
    EXPECT_EQ(found_in(second).name, "THREE");

    // The table of searches is bounded: many newer searches push out an unfinished one.
    FindRecord old_search;
    ASSERT_EQ(dos.find_first("A:\\*.*", 0, old_search), DosError::none);
    // Each of these searches stops at its first match of two and so stays unfinished; they need
    // places of their own and cannot reuse that of an ended search.
    for (int i = 0; i < 20; ++i) {
        FindRecord newer;
        ASSERT_EQ(dos.find_first("B:\\*.*", 0, newer), DosError::none);
    }
    // TWO was still to come, but a search that was pushed out ends quietly, with the same answer
    // as one that ran to its end.
    EXPECT_EQ(dos.find_next(old_search), DosError::no_more_files);
}

TEST_F(FindTest, ASearchOfADirectoryReadAgainCarriesOnAfterItsLastName)
{
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
        a.file(name);
    FindRecord older;
    ASSERT_EQ(dos.find_first("A:\\*.*", 0, older), DosError::none);
    ASSERT_EQ(dos.find_next(older), DosError::none);
    EXPECT_EQ(found_in(older).name, "B.TXT");

    // The directory changes, and a newer search of it reads it again.
    a.file("BB.TXT");
    // One name is added after the place where the older search stands and another is taken away,
    // so its old list is wrong in both ways.
    ASSERT_EQ(::unlink(a.at("C.TXT").c_str()), 0);
    FindRecord newer;
    ASSERT_EQ(dos.find_first("A:\\*.*", 0, newer), DosError::none);

    std::vector<std::string> rest;
    while (dos.find_next(older) == DosError::none)
        rest.push_back(found_in(older).name);
    // The older search last gave B.TXT. It goes on with the names that sort after it in the
    // directory as it is now: BB.TXT is met and C.TXT is gone.
    EXPECT_THAT(rest, ElementsAre("BB.TXT", "D.TXT"));
    rest.clear();
    while (dos.find_next(newer) == DosError::none)
        rest.push_back(found_in(newer).name);
    // The newer search has already given A.TXT through find first, so the rest begins at B.TXT.
    EXPECT_THAT(rest, ElementsAre("B.TXT", "BB.TXT", "D.TXT"));
}

TEST_F(FindTest, ShiftJisDirectoryNamesInPatterns)
{
    a.directory("表");
    a.file("表/想.txt", "x");
    EXPECT_THAT(listed("A:\\*.*"), ElementsAre("\x95\x5C"));
    // The directory name ends in the byte 5Ch and a real separator follows; only the second of the
    // two may split the path.
    EXPECT_THAT(listed("A:\\\x95\x5C\\*.*"), ElementsAre(".", "..", "\x91\x7A.TXT"));
}

} // namespace

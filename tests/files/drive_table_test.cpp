// The drive table's own logic: snapshots from find records, the two
// searches, paths, and what set_drive_dir asks of DOS. The same rules on
// real directories are in snapshot_test.cpp.

#include "files/drive_table.h"
#include "platform/console/console.h"
#include "support/failing_dos.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Lists a fixed set of names (with their attributes) for any pattern, and
// records what the drive table asks of DOS.
class ListingDos final : public FailingDos {
public:
    struct Entry {
        const char* name;
        uint8_t attr;
    };

    // Each search starts the listing again from its first entry. The attributes are only recorded
    // and filter nothing, so a test gets every entry it listed, whatever was asked for.
    DosError find_first(const char* pattern, uint8_t attributes, FindRecord& record) override
    {
        patterns.push_back(pattern);
        asked_attributes = attributes;
        next = 0;
        return find_next(record);
    }
    DosError find_next(FindRecord& record) override
    {
        if (next >= listing.size())
            return DosError::no_more_files;
        // A fresh record for each entry, so nothing of a longer name before it remains. Twelve
        // characters are the longest 8.3 name: eight, the dot and three.
        record = FindRecord{};
        std::strncpy(reinterpret_cast<char*>(record.bytes + FindRecord::name_offset), listing[next].name, 12);
        record.bytes[FindRecord::attr_offset] = listing[next].attr;
        // Multi-byte fields are little-endian: 0x34, 0x12 reads as time 0x1234. The size sets only
        // its lowest and highest byte, 0x01000004, so a reader that dropped the upper half would
        // get 4.
        record.bytes[FindRecord::time_offset] = 0x34;
        record.bytes[FindRecord::time_offset + 1] = 0x12;
        record.bytes[FindRecord::date_offset] = 0x78;
        record.bytes[FindRecord::date_offset + 1] = 0x56;
        record.bytes[FindRecord::size_offset] = 0x04;
        record.bytes[FindRecord::size_offset + 3] = 0x01;
        ++next;
        return DosError::none;
    }
    uint8_t select_disk(uint8_t drive) override
    {
        calls.push_back("select " + std::string(1, static_cast<char>('A' + drive)));
        current = drive;
        return 26;
    }
    uint8_t current_disk() override { return current; }
    DosError change_directory(const char* path) override
    {
        calls.push_back(std::string("cd ") + path);
        // A path with MISSING in it fails; every other one succeeds, whatever the listing holds.
        if (std::strstr(path, "MISSING"))
            return DosError::path_not_found;
        return DosError::none;
    }
    DosError current_directory(uint8_t, char (&out)[dos_directory_capacity]) override
    {
        // The answer has neither drive nor leading backslash and is the same for every drive, so
        // the "A:\" or "B:\" that tests find in a slot's path was put there by the drive table.
        std::strcpy(out, "WORK\\SUB");
        return DosError::none;
    }
    uint64_t directory_generation(const char* path) override
    {
        // The number of searches begun so far is kept with the path, which lets a test prove the
        // order of the two calls.
        generations_asked.push_back(std::string(path) + " after " + std::to_string(patterns.size()) + " finds");
        return generation;
    }

    std::vector<Entry> listing;
    size_t next = 0;
    std::vector<std::string> patterns;
    std::vector<std::string> calls;
    uint8_t asked_attributes = 0;
    uint8_t current = 2;
    uint64_t generation = 0; // what the host says of every directory
    std::vector<std::string> generations_asked;
};

// Takes a name in packed form: eight columns of name and three of extension, padded with blanks,
// without a dot. The array size counts the terminator, so a literal longer or shorter than eleven
// characters does not compile.
const uint8_t* packed(const char (&eleven)[12]) { return reinterpret_cast<const uint8_t*>(eleven); }

class DriveTable : public testing::Test {
protected:
    void SetUp() override
    {
        std::strcpy(slot.path, "A:\\WORK");
        console_capture(&console);
    }
    void TearDown() override
    {
        // The capture writes to a member of this fixture, so it has to end before the fixture is
        // destroyed. Tests here also change globals such as `max_files`, which must not leak into
        // the next test.
        console_capture(nullptr);
        test_support::reset_server_globals();
    }

    ListingDos dos;
    // Declared after `dos`, which it refers to, and so destroyed before it.
    InstalledDos installed{dos};
    DriveSlot slot;
    std::string console;
};

TEST_F(DriveTable, SnapshotHoldsTheFindRecordsInTheOrderDosGivesThem)
{
    // The last name begins with a double-byte character whose second byte, 0x5C, is also the
    // backslash. It must be kept as two plain bytes that fill two of the eight name columns, with
    // six blanks after them.
    dos.listing = {{".", 0x10}, {"..", 0x10}, {"README.TXT", 0x20}, {"MAKEFILE", 0x20}, {"\x95\x5c.DAT", 0x01}};
    snapshot_build(slot);
    EXPECT_EQ(dos.patterns, (std::vector<std::string>{"A:\\WORK\\????????.???"}));
    EXPECT_EQ(dos.asked_attributes, 0x33);
    ASSERT_EQ(slot.count, 5);
    EXPECT_STREQ(slot.entries[0].name, ".          ");
    EXPECT_STREQ(slot.entries[1].name, "..         ");
    EXPECT_STREQ(slot.entries[2].name, "README  TXT");
    EXPECT_STREQ(slot.entries[3].name, "MAKEFILE   ");
    EXPECT_STREQ(slot.entries[4].name, "\x95\x5c      DAT");
    EXPECT_EQ(slot.entries[2].attr, 0x20);
    EXPECT_EQ(slot.entries[2].time, 0x1234);
    EXPECT_EQ(slot.entries[2].date, 0x5678);
    EXPECT_EQ(slot.entries[2].size, 0x01000004u);
}

TEST_F(DriveTable, ARefreshReadsADriveAgainOnlyWhereItsDirectoryChangedOrTheHostCannotTell)
{
    struct Case {
        const char* what;
        uint64_t when_built;
        uint64_t at_refresh;
        void (*refresh)();
        bool read_again;
    };
    // A generation of 0 means the host cannot tell, so 0 against 0 does not count as unchanged.
    // Only two equal values other than 0 save the reading, and `snapshot_rebuild_all` ignores even
    // those.
    const Case cases[] = {
        {"the host cannot tell: read every time", 0, 0, snapshot_refresh_all, true},
        {"unchanged", 7, 7, snapshot_refresh_all, false},
        {"changed", 7, 8, snapshot_refresh_all, true},
        {"a directory the host can tell of no longer", 7, 0, snapshot_refresh_all, true},
        {"unchanged, but every drive is rebuilt", 7, 7, snapshot_rebuild_all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos.listing = {{"OLD.TXT", 0x20}};
        dos.generation = c.when_built;
        snapshot_build(slot);
        // The listing grows in every case, even where the generation stays the same. The count
        // therefore shows whether the directory was read: 2 after a new reading, 1 where the old
        // snapshot was kept.
        dos.listing = {{"OLD.TXT", 0x20}, {"NEW.TXT", 0x20}};
        dos.generation = c.at_refresh;
        // Forgets the search made by `snapshot_build`, so that only those of the refresh are
        // counted.
        dos.patterns.clear();
        c.refresh();
        EXPECT_EQ(slot.count, c.read_again ? 2 : 1);
        EXPECT_EQ(dos.patterns.size(), c.read_again ? 1u : 0u);
        EXPECT_EQ(slot.generation, c.at_refresh);
    }
}

TEST_F(DriveTable, TheGenerationIsTakenBeforeTheDirectoryIsRead)
{
    // A change while the directory is read moves the generation past the one kept.
    dos.generation = 3;
    // Were the generation taken after the reading, the fake would note "after 1 finds", and a file
    // created in between could be missed by later refreshes, as the kept value would already
    // include that change.
    snapshot_build(slot);
    EXPECT_EQ(dos.generations_asked, (std::vector<std::string>{"A:\\WORK after 0 finds"}));
    EXPECT_EQ(slot.generation, 3u);
}

TEST_F(DriveTable, SnapshotStopsAtMaxFiles)
{
    dos.listing = {{"A", 0x20}, {"B", 0x20}, {"C", 0x20}};
    // The limit is read while the snapshot is built, so it has to be set first.
    max_files = 1;
    snapshot_build(slot);
    ASSERT_EQ(slot.count, 1);
    EXPECT_STREQ(slot.entries[0].name, "A          ");
}

TEST_F(DriveTable, SearchesMatchWithWildcardsAndSkipHiddenOnlyWhenAsked)
{
    dos.listing = {{".", 0x10}, {"SECRET.TXT", 0x02}, {"SYSTEM.TXT", 0x04}, {"PLAIN.TXT", 0x20}};
    snapshot_build(slot);
    const uint8_t* every = packed("???????????");
    const uint8_t* any_txt = packed("????????TXT");

    // The records are 0 ".", 1 SECRET (hidden), 2 SYSTEM and 3 PLAIN, so 4 is the count and one
    // past the last index. The two directions differ on a negative start: forward moves it up to
    // 0, while backward has nothing below it and gives -1.
    struct Case {
        const char* what;
        int16_t result, expected;
    } cases[] = {
        {"every name matches the dot entry", find_forward(slot, 0, every, SkipHidden::no), 0},
        {"a hidden entry is found without skip_hidden", find_forward(slot, 0, packed("SECRET  TXT"), SkipHidden::no), 1},
        {"a hidden entry is never found with skip_hidden", find_forward(slot, 0, packed("SECRET  TXT"), SkipHidden::yes), -1},
        {"the system bit is no reason to skip", find_forward(slot, 0, any_txt, SkipHidden::yes), 2},
        {"forward starts at the start index", find_forward(slot, 3, any_txt, SkipHidden::no), 3},
        {"forward from the count finds nothing", find_forward(slot, 4, every, SkipHidden::no), -1},
        {"forward from a negative start begins at record 0", find_forward(slot, -5, every, SkipHidden::no), 0},
        {"backward searches downwards", find_backward(slot, 3, packed("SECRET  TXT"), SkipHidden::no), 1},
        {"backward skips hidden when asked", find_backward(slot, 2, any_txt, SkipHidden::yes), 2},
        {"backward from the count finds nothing", find_backward(slot, 4, every, SkipHidden::no), -1},
        {"backward from a negative start finds nothing", find_backward(slot, -1, every, SkipHidden::no), -1},
        {"no case folding", find_forward(slot, 0, packed("plain   txt"), SkipHidden::no), -1},
        {"a star is no wildcard", find_forward(slot, 0, packed("*       TXT"), SkipHidden::no), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(DriveTable, PathsAtARootAndInADirectoryWithAndWithoutExtension)
{
    const uint8_t* readme = packed("README  TXT");
    EXPECT_STREQ(make_path(slot, readme, NoLookup::yes), "A:\\WORK\\README.TXT");
    EXPECT_STREQ(make_path(slot, packed("MAKEFILE   "), NoLookup::yes), "A:\\WORK\\MAKEFILE.");
    // The root already ends in a backslash, so none is added before the name; "A:\WORK" above
    // needs one. A name without extension keeps its dot.
    std::strcpy(slot.path, "A:\\");
    EXPECT_STREQ(make_path(slot, packed("AUTOEXECBAT"), NoLookup::yes), "A:\\AUTOEXEC.BAT");
}

TEST_F(DriveTable, APathOfTheLongestDirectoryAndTheLongestNameFitsItsBuffer)
{
    // The whole path is 127 + 1 + 12 = 140 characters, and the buffer needs one more for the
    // terminator.
    std::string directory = "A:\\" + std::string(124, 'D'); // 127 characters, the most a DOS path has
    std::strcpy(slot.path, directory.c_str());
    EXPECT_EQ(std::string(make_path(slot, packed("ABCDEFGHXYZ"), NoLookup::yes)), directory + "\\ABCDEFGH.XYZ");
}

TEST_F(DriveTable, TheLookupFormNeedsTheNameInTheSnapshotAndKeepsItsOwnBuffer)
{
    dos.listing = {{"README.TXT", 0x20}};
    snapshot_build(slot);
    EXPECT_EQ(make_path(slot, packed("OTHER   TXT"), NoLookup::no), nullptr);
    // Both pointers are taken before either is compared. If the two forms shared a buffer, the
    // second call would overwrite the first result and `looked_up` would read NEW.TXT.
    const char* looked_up = make_path(slot, packed("README  ???"), NoLookup::no);
    const char* plain = make_path(slot, packed("NEW     TXT"), NoLookup::yes);
    EXPECT_STREQ(looked_up, "A:\\WORK\\README.???"); // the name as received, wildcards and all
    EXPECT_STREQ(plain, "A:\\WORK\\NEW.TXT");
}

TEST_F(DriveTable, SetDriveDirStartsFromTheSlotsOwnDirectory)
{
    // The slot's drive and directory are made current first, so that ".." is resolved against them
    // and not against wherever DOS stood. The new path is what `current_directory` then reports,
    // here the fake's fixed WORK\SUB, not a path worked out from the argument.
    set_drive_dir(slot, "..");
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"select A", "cd A:\\WORK", "cd .."}));
    EXPECT_STREQ(slot.path, "A:\\WORK\\SUB");
    EXPECT_EQ(console, "");
}

TEST_F(DriveTable, SetDriveDirWithADriveOnlyArgumentNamesThatDrivesDirectory)
{
    // The bare drive is passed on as "B:.", the current directory of B:, and the slot moves to
    // that drive.
    set_drive_dir(slot, "B:");
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"select A", "cd A:\\WORK", "select B", "cd B:."}));
    EXPECT_STREQ(slot.path, "B:\\WORK\\SUB");
}

TEST_F(DriveTable, SetDriveDirToAMissingDirectoryPrintsTheNoticeAndKeepsThePath)
{
    set_drive_dir(slot, "MISSING");
    EXPECT_EQ(console, " [ Unknown path ] 'MISSING'\n");
    EXPECT_STREQ(slot.path, "A:\\WORK");
}

TEST_F(DriveTable, SetDriveDirRefusesAnArgumentLongerThanItsBuffer)
{
    // Too long an argument is refused before the first DOS call, so the current drive and
    // directory stay as they were too. The notice still prints it whole.
    std::string long_argument(200, 'X');
    set_drive_dir(slot, long_argument.c_str());
    EXPECT_EQ(console, " [ Unknown path ] '" + long_argument + "'\n");
    EXPECT_STREQ(slot.path, "A:\\WORK");
    EXPECT_TRUE(dos.calls.empty());
}

TEST_F(DriveTable, SettersEchoAndKeepTheirRanges)
{
    // The attribute is read as hexadecimal and cut to its low byte: "133" is 0x133 and leaves 33.
    // The file count is decimal, from 1 to 256, and an empty text counts as 0 and is refused.
    struct Case {
        void (*setter)(const char*);
        const char* text;
        const char* echo;
    } cases[] = {
        {set_find_attribute, "133", " Find attribute = 33\n"},
        {set_find_attribute, "3f", " Find attribute = 3F\n"},
        {set_max_files, "0", " [ Unknown Max File ] 0\n"},
        {set_max_files, "257", " [ Unknown Max File ] 257\n"},
        {set_max_files, "-1", " [ Unknown Max File ] -1\n"},
        {set_max_files, "", " [ Unknown Max File ] 0\n"},
        {set_max_files, "256", " Max File = 256\n"},
        {set_max_files, "1", " Max File = 1\n"},
    };
    for (const Case& c : cases) {
        // Captured output is appended, so each case starts with an empty text.
        console.clear();
        c.setter(c.text);
        EXPECT_EQ(console, c.echo) << c.text;
    }
    // The rows run in order and share the globals, so these are the values of the last accepted
    // row for each setter.
    EXPECT_EQ(max_files, 1);
    EXPECT_EQ(find_attribute, 0x3F);
}
} // namespace

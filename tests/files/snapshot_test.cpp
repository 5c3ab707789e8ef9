// Snapshots, searches, paths and directory changes of the drive table on
// real temporary directories served by the virtual DOS.

#include "support/host_backends.h"
#include "dos/dos_fixture.h"
#include "files/drive_table.h"
#include "platform/console/console.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Taking the array by reference with length 12 makes the compiler count the name: a literal that
// is not exactly eleven characters plus its terminator does not compile.
const uint8_t* packed(const char (&eleven)[12]) { return reinterpret_cast<const uint8_t*>(eleven); }

class Snapshot : public testing::Test {
protected:
    void SetUp() override
    {
        root.directory("SUB");
        root.directory("SUB/DEEP");
        root.file("README.TXT", "hello");
        root.file("MAKEFILE", "all:");
        root.file("SECRET.DAT");
        // 22h is hidden plus archive and, below, 24h is system plus archive, so one file tests
        // each of the two filters apart.
        root.attribute("SECRET.DAT", "0x22");
        root.file("KERNEL.SYS");
        root.attribute("KERNEL.SYS", "0x24");
        root.file("SUB/INNER.TXT", "x");
        other.file("OTHER.TXT");

        VirtualDosSettings settings;
        settings.mounts = {{'A', root.path()}, {'B', other.path()}};
        settings.input_fd = -1;
        dos = std::make_unique<VirtualDos>(settings);
        // The installed pointer is a plain one to what dos owns, so TearDown takes it out again
        // before the fixture's members are destroyed.
        dos_install(dos.get());
        std::strcpy(slot.path, "A:\\");
        console_capture(&console);
    }
    void TearDown() override
    {
        console_capture(nullptr);
        dos_install(nullptr);
        // find_attribute and max_files, which some tests change, live outside the fixture and
        // would otherwise carry over into the next test.
        test_support::reset_server_globals();
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> listed;
        for (int16_t i = 0; i < slot.count; ++i)
            listed.push_back(slot.entries[i].name);
        return listed;
    }

    // Destruction runs in reverse order of declaration, so the virtual DOS goes before the
    // directories it serves.
    TemporaryDirectory root, other;
    std::unique_ptr<VirtualDos> dos;
    DriveSlot slot;
    std::string console;
};

TEST_F(Snapshot, ARootListsNoDotEntriesAndLeavesSystemFilesOut)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    snapshot_build(slot);
    // KERNEL.SYS is absent while the hidden SECRET.DAT is listed: the attribute mask in force by
    // default lets hidden and directory entries through but not system ones.
    EXPECT_EQ(names(), (std::vector<std::string>{"MAKEFILE   ", "README  TXT", "SECRET  DAT", "SUB        "}));
    EXPECT_EQ(slot.entries[1].size, 5u);
    EXPECT_EQ(slot.entries[2].attr, 0x22);
    EXPECT_EQ(slot.entries[3].attr, 0x10);
}

TEST_F(Snapshot, ASubdirectoryListsDotAndDotDotFirst)
{
    set_drive_dir(slot, "SUB");
    EXPECT_STREQ(slot.path, "A:\\SUB");
    snapshot_build(slot);
    EXPECT_EQ(names(), (std::vector<std::string>{".          ", "..         ", "DEEP       ", "INNER   TXT"}));
    // Eleven question marks match any name, so the hit at index 0 shows that the dot entry does
    // not count as hidden.
    EXPECT_EQ(find_forward(slot, 0, packed("???????????"), SkipHidden::yes), 0);
}

TEST_F(Snapshot, TheFindAttributeChoosesHiddenSystemAndDirectoryEntries)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    // Plain files are listed under every mask here; 02h adds the hidden file, 04h the system file,
    // 10h the directory. SECRET.DAT has 22h yet appears under 02h, so the archive bit is not
    // needed in the mask.
    struct Case {
        uint8_t attribute;
        std::vector<std::string> listed;
    } cases[] = {
        {0x00, {"MAKEFILE   ", "README  TXT"}},
        {0x02, {"MAKEFILE   ", "README  TXT", "SECRET  DAT"}},
        {0x04, {"KERNEL  SYS", "MAKEFILE   ", "README  TXT"}},
        {0x10, {"MAKEFILE   ", "README  TXT", "SUB        "}},
        {0x37, {"KERNEL  SYS", "MAKEFILE   ", "README  TXT", "SECRET  DAT", "SUB        "}},
    };
    for (const Case& c : cases) {
        find_attribute = c.attribute;
        snapshot_build(slot);
        EXPECT_EQ(names(), c.listed) << int{c.attribute};
    }
}

TEST_F(Snapshot, MaxFilesOneListsOnlyTheFirstEntry)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    // The entry kept is the first by name: README.TXT was created earlier but sorts after
    // MAKEFILE.
    max_files = 1;
    snapshot_build(slot);
    EXPECT_EQ(names(), (std::vector<std::string>{"MAKEFILE   "}));
}

TEST_F(Snapshot, SearchesSkipHiddenEntriesOnlyWhenAsked)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    find_attribute = 0x37;
    snapshot_build(slot);
    const uint8_t* secret = packed("SECRET  DAT");
    // Under mask 37h the order is KERNEL 0, MAKEFILE 1, README 2, SECRET 3, SUB 4, which gives the
    // indices expected here.
    EXPECT_EQ(find_forward(slot, 0, secret, SkipHidden::no), 3);
    EXPECT_EQ(find_forward(slot, 0, secret, SkipHidden::yes), -1);
    EXPECT_EQ(find_backward(slot, 4, secret, SkipHidden::no), 3);
    EXPECT_EQ(find_backward(slot, 4, secret, SkipHidden::yes), -1);
    EXPECT_EQ(find_forward(slot, 0, packed("KERNEL  SYS"), SkipHidden::yes), 0) << "system alone is no reason to skip";
    EXPECT_EQ(find_backward(slot, 4, packed("????????TXT"), SkipHidden::yes), 2);
}

TEST_F(Snapshot, PathsOpenTheFilesTheyName)
{
    snapshot_build(slot);
    const char* readme = make_path(slot, packed("README  TXT"), NoLookup::no);
    ASSERT_STREQ(readme, "A:\\README.TXT");
    DosResult<uint16_t> opened = dos_open(readme, 0);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(dos_close(opened.value) == DosError::none);

    const char* makefile = make_path(slot, packed("MAKEFILE   "), NoLookup::no);
    ASSERT_STREQ(makefile, "A:\\MAKEFILE.");
    opened = dos_open(makefile, 0); // the trailing dot is dropped, as DOS does
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(dos_close(opened.value), DosError::none);
}

TEST_F(Snapshot, SetDriveDirWithRelativePathsDotDotAndADriveOnlyArgument)
{
    set_drive_dir(slot, "SUB\\DEEP");
    EXPECT_STREQ(slot.path, "A:\\SUB\\DEEP");
    set_drive_dir(slot, "..");
    EXPECT_STREQ(slot.path, "A:\\SUB");
    // A bare drive means that drive's current directory, here the root of B. Drive A stays at SUB
    // meanwhile, which is why A:.. afterwards ends at the root.
    set_drive_dir(slot, "B:");
    EXPECT_STREQ(slot.path, "B:\\");
    set_drive_dir(slot, "A:.."); // relative to drive A's own current directory
    EXPECT_STREQ(slot.path, "A:\\");
    EXPECT_EQ(console, "");
}

TEST_F(Snapshot, SetDriveDirToAMissingDirectoryPrintsTheNoticeAndKeepsThePath)
{
    set_drive_dir(slot, "SUB");
    set_drive_dir(slot, "NOWHERE");
    EXPECT_EQ(console, " [ Unknown path ] 'NOWHERE'\n");
    EXPECT_STREQ(slot.path, "A:\\SUB");
    console.clear();
    set_drive_dir(slot, "Q:");
    // A drive without a path is completed with a dot, and the notice shows the completed form.
    EXPECT_EQ(console, " [ Unknown path ] 'Q:.'\n");
    EXPECT_STREQ(slot.path, "A:\\SUB");
}
} // namespace

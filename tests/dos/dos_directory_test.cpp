// Drives, change directory and the current-directory query, and how the
// virtual DOS starts in the host's current directory.

#include "dos_fixture.h"
#include "support/younger_file.h"

#include <cstring>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using DirectoryTest = DosDrivesTest;

TEST_F(DirectoryTest, ChangeAndCurrentDirectoryFollowDosRules)
{
    a.directory("sub");
    a.directory("sub/deep");
    // The second byte of 表 in code page 932 is the backslash's code, so a path split byte by byte
    // would break here; ソ below it tests the same at the next level.
    a.directory("表");      // 95h 5Ch
    a.directory("表/ソ");   // 83h 5Ch
    a.file("file.txt");
    b.directory("x");
    ASSERT_EQ(dos.select_disk(0), 26);
    ASSERT_EQ(dos.current_disk(), 0);

    // Each step from where the previous one left drive A; the current
    // directory is answered with the host's own names.
    struct Step {
        const char* path;
        DosError error;
        const char* current;
    };
    // The order matters, since relative paths build on the step before. After the refused paths
    // the expected directory is still 表, because a failed change must leave the old one in place;
    // upper-case input comes back in the host's case, SUB as sub.
    const Step steps[] = {
        {"A:\\SUB", DosError::none, "sub"},
        {"DEEP", DosError::none, "sub\\deep"},
        {"..", DosError::none, "sub"},
        {".", DosError::none, "sub"},
        {"..\\..\\..", DosError::none, ""}, // ".." at the root stays at the root
        {"sub/deep", DosError::none, "sub\\deep"},
        {"\\", DosError::none, ""},
        {"A:sub", DosError::none, "sub"},    // drive prefix, relative to that drive's directory
        {"A:.", DosError::none, "sub"},
        {"\\SUB\\DEEP\\", DosError::none, "sub\\deep"},
        {"\\\x95\x5C\\\x83\x5C", DosError::none, "\x95\x5C\\\x83\x5C"},
        {"..", DosError::none, "\x95\x5C"},
        {"A:\\NOPE", DosError::path_not_found, "\x95\x5C"},
        {"A:\\FILE.TXT", DosError::path_not_found, "\x95\x5C"},
        {"A:\\\\SUB", DosError::path_not_found, "\x95\x5C"},
        {"A:\\S*", DosError::path_not_found, "\x95\x5C"},
        {"Q:\\", DosError::path_not_found, "\x95\x5C"},
        {"", DosError::path_not_found, "\x95\x5C"},
        {"A:\\sub.", DosError::none, "sub"}, // a trailing dot is dropped
    };
    for (const Step& step : steps) {
        EXPECT_EQ(dos.change_directory(step.path), step.error) << step.path;
        // Here drives count from 1 for A:, with 0 for the current drive, unlike select_disk, which
        // counts from 0.
        EXPECT_EQ(current(1), step.current) << step.path;
    }

    // Another drive's directory changes without that drive becoming current.
    EXPECT_EQ(dos.change_directory("B:\\X"), DosError::none);
    EXPECT_EQ(dos.current_disk(), 0);
    EXPECT_EQ(current(2), "x");
    EXPECT_EQ(current(0), "sub");
    ASSERT_EQ(dos.select_disk(1), 26);
    EXPECT_EQ(current(0), "x");
    // Without a drive letter the change now applies to B:, and A: keeps sub.
    EXPECT_EQ(dos.change_directory(".."), DosError::none);
    EXPECT_EQ(current(2), "");
    EXPECT_EQ(current(1), "sub");
}

TEST_F(DirectoryTest, UnknownDrives)
{
    EXPECT_EQ(dos.select_disk(16), 26); // Q: does not exist: the current drive stays
    EXPECT_EQ(dos.current_disk(), 2);
    char out[dos_directory_capacity];
    // 17 is Q: again, counted from 1 here and from 0 in the call above.
    EXPECT_EQ(dos.current_directory(17, out), DosError::invalid_drive);
    EXPECT_EQ(dos.current_directory(1, out), DosError::none);
}

TEST_F(DirectoryTest, EveryDirectoryIsEnteredByItsAliasOrItsHostName)
{
    a.directory("longdirectory");
    a.directory("caf\xC3\xA9");
    a.directory("Dup");
    ASSERT_TRUE(test_support::make_younger(a.at("Dup"), a.at("dup"), "", true));
    a.directory(".git");
    // A long name is not cut to its first eight letters to find a match.
    EXPECT_EQ(dos.change_directory("A:\\LONGDIRE"), DosError::path_not_found);
    EXPECT_EQ(dos.change_directory("A:\\longdirectory"), DosError::none);
    EXPECT_THAT(current(1), ::testing::StartsWith("LON~"));
    ASSERT_EQ(dos.change_directory(("A:\\" + current(1)).c_str()), DosError::none);
    EXPECT_EQ(dos.change_directory("A:\\DUP"), DosError::none);
    EXPECT_EQ(current(1), "Dup"); // the older of the two keeps the name
    // The host's exact spelling picks out the younger twin, which upper case cannot reach; it is
    // then reported by its alias.
    EXPECT_EQ(dos.change_directory("A:\\dup"), DosError::none);
    EXPECT_THAT(current(1), ::testing::StartsWith("DUP~"));
    EXPECT_EQ(dos.change_directory("A:\\.git"), DosError::path_not_found); // dot files stay unreachable
}

TEST_F(DirectoryTest, PathsAndDirectoriesLongerThanDosAllows)
{
    // 13 levels of eight letters: "A:\" and 116 more characters; a 14th
    // would make the directory 128 characters long.
    std::string host = "";
    // Makes all 14 levels on the host, so the last change can fail on length alone.
    for (int level = 0; level < 14; ++level) {
        host += (level ? "/" : "") + std::string("abcdefgh");
        a.directory(host);
    }
    ASSERT_EQ(dos.select_disk(0), 26);
    // Going down by relative steps keeps the path argument short, leaving the length of the
    // resulting directory as what is tested.
    for (int level = 0; level < 13; ++level)
        ASSERT_EQ(dos.change_directory("ABCDEFGH"), DosError::none) << level;
    EXPECT_EQ(current(1).size(), 13u * 9 - 1);
    EXPECT_EQ(dos.change_directory("ABCDEFGH"), DosError::path_not_found);
    EXPECT_EQ(current(1).size(), 13u * 9 - 1);

    std::string too_long = "A:\\" + std::string(124, '.') + "\\X"; // 129 characters
    EXPECT_EQ(dos.change_directory(too_long.c_str()), DosError::path_not_found);
    FindRecord record;
    EXPECT_EQ(dos.find_first(too_long.c_str(), 0x10, record), DosError::path_not_found);
}

// start() in the host's current directory, with C: mounted on a
// temporary directory so the whole path is under the test's control.
class StartTest : public ::testing::Test {
protected:
    // A descriptor, not a path, remembers where the process was, as the tests move the whole
    // process with chdir.
    StartTest() : saved_directory_(::open(".", O_RDONLY | O_DIRECTORY)) {}
    ~StartTest() override
    {
        if (saved_directory_ >= 0) {
            // This body runs before the member `c` is destroyed, so the process has left the
            // temporary directory by then.
            EXPECT_EQ(::fchdir(saved_directory_), 0);
            ::close(saved_directory_);
        }
    }

    TemporaryDirectory c;

private:
    int saved_directory_;
};

TEST_F(StartTest, StartsOnCInTheHostDirectory)
{
    c.directory("home");
    c.directory("home/\xE6\x97\xA5\xE8\xA8\x98"); // 日記
    ASSERT_EQ(::chdir(c.at("home/\xE6\x97\xA5\xE8\xA8\x98").c_str()), 0);
    VirtualDos dos(VirtualDosSettings{{{'C', c.path()}}, 20, -1});
    ASSERT_EQ(dos.start(), DosError::none);
    EXPECT_EQ(dos.current_disk(), 2);
    char path[dos_directory_capacity];
    // dos_current_path takes no DOS object and asks the installed one, so `dos` is installed just
    // for the call and removed before it goes out of scope.
    dos_install(&dos);
    dos_current_path(path);
    dos_install(nullptr);
    // The same two characters, from UTF-8 E6 97 A5 and E8 A8 98 to 93 FA and 8B 4C in code page
    // 932.
    EXPECT_STREQ(path, "C:\\home\\\x93\xFA\x8B\x4C");
}

TEST_F(StartTest, StartsInADirectoryWhoseNameIsNoDosNameUnderItsAlias)
{
    struct Case {
        const char* host;
        const char* prefix;
    } cases[] = {{"longdirectory", "C:\\LON~"}, {"caf\xC3\xA9", "C:\\CAF~"}, {"dup", "C:\\DUP~"}};
    c.directory("longdirectory");
    c.directory("caf\xC3\xA9");
    c.directory("Dup");
    ASSERT_TRUE(test_support::make_younger(c.at("Dup"), c.at("dup"), "", true)); // the case twin of Dup
    for (const Case& test : cases) {
        // The current directory has to be set first, since start() takes its place from it.
        ASSERT_EQ(::chdir(c.at(test.host).c_str()), 0);
        VirtualDos dos(VirtualDosSettings{{{'C', c.path()}}, 20, -1});
        ASSERT_EQ(dos.start(), DosError::none) << test.host;
        char path[dos_directory_capacity];
        dos_install(&dos);
        dos_current_path(path);
        dos_install(nullptr);
        // Just the prefix is compared, as hash characters follow the ~.
        EXPECT_THAT(path, ::testing::StartsWith(test.prefix));
    }
}

TEST_F(StartTest, ADirectoryTooDeepForADosPathIsServedThroughADriveOfItsOwn)
{
    std::string deep;
    // Fifteen levels make 15 x 9 - 1 = 134 characters, too long for a DOS path even before the
    // drive.
    for (int level = 0; level < 15; ++level) {
        deep += (level ? "/" : "") + std::string("abcdefgh");
        c.directory(deep);
    }
    ASSERT_EQ(::chdir(c.at(deep).c_str()), 0);
    VirtualDos dos(VirtualDosSettings{{{'C', c.path()}}, 20, -1});
    ASSERT_EQ(dos.start(), DosError::none);
    EXPECT_EQ(dos.current_disk(), 3); // D:
    // The deep directory is the root of the new drive, while the shallower one still goes by C:.
    EXPECT_EQ(dos.dos_path_of(c.at(deep)), "D:\\");
    EXPECT_EQ(dos.dos_path_of(c.at("abcdefgh/abcdefgh")), "C:\\abcdefgh\\abcdefgh");
    // A host path that does not exist has no DOS path, shown by an empty string.
    EXPECT_EQ(dos.dos_path_of(c.at("nothing")), "");
}

TEST_F(StartTest, StartsOnAMountedDriveThatHoldsTheHostDirectory)
{
    c.directory("longdirectory");
    c.directory("longdirectory/pocket");
    c.directory("longdirectory/pocket/sub");
    ASSERT_EQ(::chdir(c.at("longdirectory/pocket/sub").c_str()), 0);
    // C: alone could not write the long name; the mounts can, and the
    // deeper one wins.
    VirtualDos dos(VirtualDosSettings{
        {{'C', c.path()}, {'A', c.at("longdirectory")}, {'B', c.at("longdirectory/pocket")}}, 20, -1});
    ASSERT_EQ(dos.start(), DosError::none);
    // C:, A: and B: all hold the directory; from A: it would be \pocket\sub, from B: just \sub.
    EXPECT_EQ(dos.current_disk(), 1);
    char path[dos_directory_capacity];
    dos_install(&dos);
    dos_current_path(path);
    dos_install(nullptr);
    EXPECT_STREQ(path, "B:\\sub");
}

} // namespace

namespace {
// Confinement: after confine_to, no path leaves the served directories,
// neither by name nor through a symbolic link inside them.
class ConfinedDos : public ::testing::Test {
protected:
    void SetUp() override
    {
        served.directory("SUB");
        served.file("IN.TXT", "in");
        outside.file("OUT.TXT", "out");
        outside.directory("DIR");
        ASSERT_EQ(::symlink(outside.at("OUT.TXT").c_str(), served.at("LINK.TXT").c_str()), 0);
        ASSERT_EQ(::symlink(outside.at("DIR").c_str(), served.at("AWAY").c_str()), 0);
        std::string outside_name = outside.path().substr(outside.path().rfind('/') + 1);
        // From SUB the first .. leads to the served directory and the second to its parent, so the
        // link works just when both temporary directories lie side by side there.
        std::string up = "../../" + outside_name + "/OUT.TXT"; // relative, and out through ".."
        ASSERT_EQ(::symlink(up.c_str(), served.at("SUB/UP.TXT").c_str()), 0);
        ASSERT_EQ(::symlink(served.at("IN.TXT").c_str(), served.at("SUB/BACK.TXT").c_str()), 0);
        ASSERT_EQ(::symlink("../IN.TXT", served.at("SUB/REL.TXT").c_str()), 0);
    }
    // The served directory and the outside one as C: paths.
    std::string on_c(const TemporaryDirectory& directory, const std::string& name = "") const
    {
        // Turns a host path into a C: path, /tmp/x with IN.TXT into C:\tmp\x\IN.TXT, which fits a
        // C: that stands for the host's root.
        std::string path = "C:" + directory.path();
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return name.empty() ? path : path + "\\" + name;
    }

    TemporaryDirectory served, outside;
};

TEST_F(ConfinedDos, UnconfinedTheWholeHostIsReachedAndLinksAreFollowed)
{
    VirtualDos dos(VirtualDosSettings{{{'A', served.path()}}, 20, -1});
    // An absolute link by way of each drive, then the relative one. These opens show that the
    // links work, so the refusals in the next test come from confinement.
    for (const std::string& link : {on_c(served, "LINK.TXT"), std::string("A:\\LINK.TXT"), std::string("A:\\SUB\\UP.TXT")}) {
        DosResult<uint16_t> opened = dos.open(link.c_str(), 0);
        ASSERT_TRUE(opened.ok()) << link;
        EXPECT_EQ(dos.close(opened.value), DosError::none);
    }
    EXPECT_EQ(dos.change_directory(on_c(served, "AWAY").c_str()), DosError::none);
    EXPECT_EQ(dos.change_directory("A:\\AWAY"), DosError::none); // out of a mounted drive too
}

TEST_F(ConfinedDos, NothingOutsideTheServedDirectoriesIsReached)
{
    for (ResolveBy by : {ResolveBy::kernel, ResolveBy::walk}) {
        VirtualDosSettings settings{{}, 20, -1};
        settings.resolve_by = by;
        VirtualDos dos(settings);
        ASSERT_EQ(dos.confine_to({on_c(served)}), DosError::none);
        FindRecord record;
        // The calls run in this order while the array is built; the loop after it merely judges
        // the stored answers.
        struct Case {
            const char* what;
            DosError result;
        } refused[] = {
            {"change to the outside directory", dos.change_directory(on_c(outside).c_str())},
            {"change to the host root", dos.change_directory("C:\\")},
            {"change above the served directory", dos.change_directory((on_c(served) + "\\..").c_str())},
            {"change through a link", dos.change_directory(on_c(served, "AWAY").c_str())},
            {"list the outside directory", dos.find_first(on_c(outside, "*.*").c_str(), 0x37, record)},
            {"open through a link", dos.open(on_c(served, "LINK.TXT").c_str(), 0).error},
            {"open through a relative link", dos.open(on_c(served, "SUB\\UP.TXT").c_str(), 0).error},
            {"create outside", dos.create(on_c(outside, "NEW.TXT").c_str(), 0).error},
            {"delete through a link", dos.remove(on_c(served, "LINK.TXT").c_str())},
            {"attributes through a link", dos.set_attributes(on_c(served, "LINK.TXT").c_str(), 1)},
        };
        // Either not-found error will do, but no other: what lies outside must look as if it did
        // not exist.
        for (const Case& c : refused)
            EXPECT_TRUE(c.result == DosError::path_not_found || c.result == DosError::file_not_found) << c.what;
        // An error code alone would not prove that nothing happened, so the outside directory is
        // looked at too: the delete, the create and the read-only attribute (1), which would clear
        // write bits in 0644, must have left no mark.
        EXPECT_TRUE(outside.exists("OUT.TXT"));
        EXPECT_FALSE(outside.exists("NEW.TXT"));
        struct stat status {};
        ASSERT_EQ(::stat(outside.at("OUT.TXT").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0644u);

        // A DOS that refused everything would pass the checks above, so paths inside must still
        // work.
        EXPECT_EQ(dos.change_directory(on_c(served, "SUB").c_str()), DosError::none);
        for (const char* inside : {"SUB\\BACK.TXT", "SUB\\REL.TXT"}) { // links that stay inside: absolute, relative
            DosResult<uint16_t> opened = dos.open(on_c(served, inside).c_str(), 0);
            ASSERT_TRUE(opened.ok()) << inside;
            EXPECT_EQ(dos.close(opened.value), DosError::none);
        }
        EXPECT_EQ(dos.find_first(on_c(served, "*.*").c_str(), 0x37, record), DosError::none);
    }
}
} // namespace

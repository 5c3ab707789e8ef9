// A read-only drive protects the directory it serves, not its letter: the
// same folder reached through another drive, "..", a folder below another
// served directory, a link or a mount stays as it was, whatever is asked.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "platform/dos/virtual_dos.h"
#include "protocol/wire.h"
#include "support/tree_snapshot.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

using namespace kob_client;

using test_support::snapshot_differences;
using test_support::snapshot_of;
using test_support::TreeSnapshot;

// top/lib/ro is the read-only folder (KEEP.TXT, a folder SUB, a long name);
// top/rw and top/rw2 are writable folders beside it; top/LNK leads into it
// and top/KEEPLNK.TXT to its file.
class ReadOnly : public ServedDrives {
protected:
    TempDir top;
    std::string lib = top.file("lib");
    std::string ro = top.file("lib/ro");

    void SetUp() override
    {
        for (const char* folder : {"lib", "lib/ro", "lib/ro/SUB", "rw", "rw2", "other"})
            top.make_dir(folder);
        top.write("lib/ro/KEEP.TXT", "keep me");
        top.write("lib/ro/SUB/DEEP.TXT", "deep");
        top.write("lib/ro/a long name.txt", "long");
        ASSERT_EQ(::symlink("lib/ro", top.file("LNK").c_str()), 0);
        ASSERT_EQ(::symlink("lib/ro/KEEP.TXT", top.file("KEEPLNK.TXT").c_str()), 0);
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, top.file("lib/ro/KEEP.TXT").c_str(), long_ago, 0), 0);
    }

    // The DOS path the server gives a host directory (C: is the host's
    // root; a name that is no 8.3 name goes by its alias).
    static std::string on_c(const std::string& host_path)
    {
        VirtualDos dos{VirtualDosSettings{}};
        return dos.dos_path_of(host_path);
    }

    // Every request that would change the folder the drive now shows, or a
    // file or folder in it: each is refused, and a handle opened for reading
    // neither writes nor takes a date.
    void expect_every_change_refused(uint8_t drive)
    {
        EXPECT_FALSE(create_file(line(), 1, drive, 0x20, name("NEW.TXT")).ok());
        EXPECT_FALSE(create_file(line(), 1, drive, 0x20, name("KEEP.TXT")).ok()) << "create truncates";
        EXPECT_FALSE(open_file(line(), 1, drive, OpenMode::write, name("KEEP.TXT")).ok());
        EXPECT_FALSE(open_file(line(), 1, drive, OpenMode::read_write, name("KEEP.TXT")).ok());
        ASSERT_TRUE(open_file(line(), 2, drive, OpenMode::read, name("KEEP.TXT")).ok()) << "reading works";
        EXPECT_EQ(hex(read_file(line(), 2, 100).value.data), hex(bytes("keep me")));
        EXPECT_FALSE(write_file(line(), 2, bytes("changed")).ok());
        EXPECT_FALSE(put_byte(line(), 2, 'x').ok());
        ASSERT_TRUE(close_file(line(), 2).ok());
        EXPECT_FALSE(rename_entry(line(), drive, name("KEEP.TXT"), name("OLD.TXT")).ok());
        EXPECT_FALSE(rename_entry(line(), drive, name("SUB"), name("SUB2")).ok());
        EXPECT_FALSE(delete_entry(line(), drive, name("KEEP.TXT")).ok());
        EXPECT_FALSE(entry_info_set(line(), drive, name("KEEP.TXT"), 0x21, 0x1234, 0x5678).ok());
        EXPECT_FALSE(entry_info_set(line(), drive, name("KEEP.TXT"), 0x20, 0x1234, 0x5678).ok()) << "a date alone";
        EXPECT_FALSE(entry_info_set(line(), drive, name("SUB"), 0x12, 0, 0).ok());
        Answer<Found> found = find(line(), drive, FindMode::forward, 0, name("KEEP.TXT"));
        EXPECT_TRUE(found.ok() && found.value.found) << "finding works";
    }
};

TEST_F(ReadOnly, EveryPathIntoTheFolderFindsItReadOnly)
{
    struct Case {
        const char* what;
        std::vector<std::string> directories; // the host paths given, top/lib/ro read-only as A:
        bool mounted;                         // each served as a drive of its own (--mount)
        std::string cd;                       // the text a change of directory on B: sends
    };
    const std::string ro_path = top.file("lib/ro");
    const Case cases[] = {
        {"A:'s own path, absolute", {ro_path, top.file("rw"), top.file("rw2")}, false, on_c(ro_path)},
        {"up and down with ..", {ro_path, top.file("rw"), top.file("rw2")}, false, "..\\LIB\\RO"},
        {"below another drive", {ro_path, top.path(), top.file("rw")}, false, "LIB\\RO"},
        {"through a link", {ro_path, top.path(), top.file("rw")}, false, "LNK"},
        {"below another mount", {ro_path, top.path(), top.file("rw")}, true, "LIB\\RO"},
        {"a link below another mount", {ro_path, top.path(), top.file("rw")}, true, "LNK"},
    };
    const TreeSnapshot before = snapshot_of(lib);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.what) + ": cd " + test.cd);
        start({.directories = test.directories, .mount_directories = test.mounted, .host_options = {"--read-only=A"}});
        ASSERT_TRUE(change_dir(line(), 1, test.cd).ok()) << "changing directory into it stays allowed";
        expect_every_change_refused(1);
        expect_every_change_refused(0);
        // What is not below the folder stays writable.
        ASSERT_TRUE(change_dir(line(), 1, test.mounted ? "B:\\" : on_c(test.directories[1])).ok());
        ASSERT_TRUE(create_file(line(), 1, 1, 0x20, name("FREE.TXT")).ok());
        ASSERT_TRUE(close_file(line(), 1).ok());
        EXPECT_TRUE(::unlink((test.directories[1] + "/FREE.TXT").c_str()) == 0);
        EXPECT_EQ(server->stop(), 0);
        server.reset();
        EXPECT_EQ(snapshot_differences(before, snapshot_of(lib)), "");
    }
}

// A link in a writable folder to a file of the read-only one: what the link
// leads to cannot be changed through it, the link itself can.
TEST_F(ReadOnly, ALinkToAReadOnlyFileChangesOnlyTheLink)
{
    const TreeSnapshot before = snapshot_of(lib);
    start({.directories = {ro, top.path(), top.file("rw")}, .mount_directories = false, .host_options = {"--read-only=A"}});
    EXPECT_FALSE(create_file(line(), 1, 1, 0x20, name("KEEPLNK.TXT")).ok());
    EXPECT_FALSE(open_file(line(), 1, 1, OpenMode::read_write, name("KEEPLNK.TXT")).ok());
    EXPECT_FALSE(entry_info_set(line(), 1, name("KEEPLNK.TXT"), 0x20, 0x1234, 0x5678).ok());
    ASSERT_TRUE(open_file(line(), 2, 1, OpenMode::read, name("KEEPLNK.TXT")).ok());
    EXPECT_EQ(hex(read_file(line(), 2, 100).value.data), hex(bytes("keep me")));
    ASSERT_TRUE(close_file(line(), 2).ok());
    EXPECT_TRUE(rename_entry(line(), 1, name("KEEPLNK.TXT"), name("MOVED.TXT")).ok());
    EXPECT_TRUE(delete_entry(line(), 1, name("MOVED.TXT")).ok());
    EXPECT_EQ(snapshot_differences(before, snapshot_of(lib)), "");
    EXPECT_FALSE(top.exists("KEEPLNK.TXT"));
}

// A folder that holds the read-only one cannot be renamed: the read-only
// drive's folder stays where it was named. Its neighbours can.
TEST_F(ReadOnly, AFolderThatHoldsTheReadOnlyOneStaysWhereItIs)
{
    const TreeSnapshot before = snapshot_of(lib);
    start({.directories = {ro, top.path(), top.file("rw")}, .mount_directories = false, .host_options = {"--read-only=A"}});
    EXPECT_FALSE(rename_entry(line(), 1, name("LIB"), name("LIB2")).ok());
    ASSERT_TRUE(change_dir(line(), 1, "LIB").ok());
    EXPECT_FALSE(rename_entry(line(), 1, name("RO"), name("RO2")).ok());
    EXPECT_FALSE(entry_info_set(line(), 1, name("RO"), 0x11, 0, 0).ok()) << "the read-only folder's own attributes";
    ASSERT_TRUE(change_dir(line(), 1, "..").ok());
    EXPECT_TRUE(rename_entry(line(), 1, name("OTHER"), name("OTHER2")).ok());
    EXPECT_TRUE(rename_entry(line(), 1, name("LNK"), name("LNK2")).ok()) << "a link is renamed, not what it names";
    EXPECT_EQ(snapshot_differences(before, snapshot_of(lib)), "");
    EXPECT_TRUE(top.exists("OTHER2"));
}

// A drive that leaves the read-only folder writes where it goes, and the
// read-only drive's letter protects nothing once it looks elsewhere.
TEST_F(ReadOnly, ReadOnlyBelongsToTheFolderNotTheLetter)
{
    start({.directories = {ro, top.file("rw"), top.file("rw2")}, .mount_directories = false,
           .host_options = {"--read-only=A"}});
    ASSERT_TRUE(change_dir(line(), 0, on_c(top.file("rw2"))).ok());
    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("ON_A.TXT")).ok());
    ASSERT_TRUE(write_file(line(), 1, bytes("written")).ok());
    ASSERT_TRUE(close_file(line(), 1).ok());
    EXPECT_EQ(hex(top.read("rw2/ON_A.TXT")), hex(bytes("written")));
    ASSERT_TRUE(change_dir(line(), 0, on_c(ro)).ok());
    EXPECT_FALSE(create_file(line(), 1, 0, 0x20, name("ON_A.TXT")).ok());
}

// A folder of the read-only tree bound elsewhere on the host (mount
// --bind) before the server starts: below a writable drive it is the same
// folder, and as read-only. Skips where the test may not mount.
class BindMount {
public:
    BindMount(const std::string& source, const std::string& target) : target_(target)
    {
        mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (mounted_)
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string target_;
    bool mounted_ = false;
};

TEST_F(ReadOnly, AFolderOfTheTreeBoundElsewhereStaysReadOnly)
{
    SKIP_WITHOUT_LINUX("the mount table (/proc/self/mountinfo)");
    top.make_dir("rw/bound");
    BindMount bound(top.file("lib/ro/SUB"), top.file("rw/bound"));
    if (!bound.mounted())
        GTEST_SKIP() << "no bind mount here (no privilege)";
    const TreeSnapshot before = snapshot_of(lib);
    start({.directories = {ro, top.file("rw"), top.file("rw2")}, .mount_directories = false,
           .host_options = {"--read-only=A"}});
    ASSERT_TRUE(change_dir(line(), 1, "BOUND").ok());
    EXPECT_FALSE(create_file(line(), 1, 1, 0x20, name("NEW.TXT")).ok());
    EXPECT_FALSE(create_file(line(), 1, 1, 0x20, name("DEEP.TXT")).ok());
    EXPECT_FALSE(delete_entry(line(), 1, name("DEEP.TXT")).ok());
    ASSERT_TRUE(open_file(line(), 2, 1, OpenMode::read, name("DEEP.TXT")).ok());
    EXPECT_EQ(hex(read_file(line(), 2, 100).value.data), hex(bytes("deep")));
    ASSERT_TRUE(close_file(line(), 2).ok());
    EXPECT_EQ(server->stop(), 0);
    server.reset();
    EXPECT_EQ(snapshot_differences(before, snapshot_of(lib)), "");
}

} // namespace
} // namespace e2e

// The host calls behind the virtual DOS's one seam, on a real directory.

#include "support/host_backends.h"
#include "dos_fixture.h"
#include "platform/dos/os_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

// Runs DirectoryEntries and rename_without_replace on a real temporary directory. Both tests open
// that directory and hand its descriptor to the calls, so the rename's names are relative to it.
// The first walks a listing to its end and compares it with the names it created; the second tries
// a taken target, a missing source and a free target in turn.
TEST(LinuxFiles, DirectoryEntriesGiveEveryNameOnceAcrossManyBatches)
{
    // Long names fill many batches of records: a refill that drops or
    // repeats a record shows here.
    TemporaryDirectory served;
    std::set<std::string> made;
    for (int i = 0; i < 1500; ++i) {
        std::string name = "an entry with a rather long host name " + std::to_string(i);
        served.file(name);
        made.insert(name);
    }
    served.directory("sub");
    made.insert("sub");
    UniqueFd directory(::open(served.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());

    DirectoryEntries records(directory.get());
    std::set<std::string> seen;
    std::string_view name;
    ListedType type = ListedType::other;
    int got = 0;
    // An entry gives 1; any other value leaves the loop, so the check of got afterwards tells a
    // finished listing (0) from a failure.
    while ((got = records.next(name, type)) == 1) {
        // Reads one past the view: the name must be NUL-terminated where it lies, beyond what
        // string_view promises.
        EXPECT_EQ(name.data()[name.size()], '\0');
        if (name == "." || name == "..")
            continue;
        // The set swallows a repeat, so only the insert's result can show one.
        EXPECT_TRUE(seen.insert(std::string(name)).second) << "twice: " << name;
        // A file system may report no entry type, so unknown is accepted.
        if (type != ListedType::unknown) {
            EXPECT_EQ(type, name == "sub" ? ListedType::directory : ListedType::file) << name;
        }
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(seen, made);
    EXPECT_EQ(records.next(name, type), 0); // the end stays the end
}

TEST(LinuxFiles, RenameWithoutReplaceLeavesAnExistingTargetAlone)
{
    SKIP_WITHOUT_LINUX("the rename that never replaces (renameat2 RENAME_NOREPLACE)");
    TemporaryDirectory served;
    served.file("from.txt", "moved");
    served.file("taken.txt", "kept");
    UniqueFd directory(::open(served.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());

    int refused = rename_without_replace(directory.get(), "from.txt", directory.get(), "taken.txt");
    if (refused == -EINVAL)
        GTEST_SKIP() << "this file system cannot rename without replacing";
    EXPECT_EQ(refused, -EEXIST);
    EXPECT_TRUE(served.exists("from.txt"));
    EXPECT_EQ(rename_without_replace(directory.get(), "missing.txt", directory.get(), "new.txt"), -ENOENT);
    // Needs from.txt still in place after the refused rename.
    EXPECT_EQ(rename_without_replace(directory.get(), "from.txt", directory.get(), "new.txt"), 0);
    EXPECT_TRUE(served.exists("new.txt"));
    EXPECT_FALSE(served.exists("from.txt"));
}

} // namespace

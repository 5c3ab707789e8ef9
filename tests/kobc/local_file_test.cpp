// The file a get writes (kobc/kobc_local_file.h) on the seam of the host it
// runs on: whole at its target or not there, the old file kept until the
// new one is in place, a part kept for a later get -c. Run on every build,
// the Windows one under wine (make windows-test) too.

#include "kobc/kobc_local_file.h"

#include "support/seam_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {
using kobc::LocalFile;

using LocalFileTest = SeamFolder;

// A get's file, to a free name and over an old one: nothing at the target
// changes before commit(), the whole file is there after it, dated as asked,
// and no temporary name is left.
TEST_F(LocalFileTest, ACommittedFileIsWholeAtItsTargetAndTheOldStaysUntilThen)
{
    put("old.dat", "the old file");
    const std::string fresh(200'000, 'x'); // more than one flush of the buffer
    for (const char* target : {"free.dat", "old.dat"}) {
        LocalFile file;
        std::string reason;
        ASSERT_TRUE(file.open(at(target), reason)) << reason;
        ASSERT_TRUE(file.write(fresh));
        EXPECT_EQ(contents("old.dat"), "the old file") << target;
        std::time_t date = 981'173'106;
        ASSERT_TRUE(file.commit(&date, reason)) << reason;
        EXPECT_EQ(contents(target), fresh);
        LocalStatus status;
        ASSERT_EQ(local_path_status(at(target), LocalFollow::target, status), 0);
        EXPECT_EQ(status.modified_seconds, date);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"free.dat", "old.dat"}));
}

TEST_F(LocalFileTest, ADiscardedFileLeavesTheTargetAsItWasAndNothingElse)
{
    put("old.dat", "the old file");
    for (const char* target : {"old.dat", "new.dat"}) {
        LocalFile file;
        std::string reason;
        ASSERT_TRUE(file.open(at(target), reason)) << reason;
        ASSERT_TRUE(file.write(std::string(100'000, 'y')));
        // the destructor discards
    }
    EXPECT_EQ(contents("old.dat"), "the old file");
    EXPECT_EQ(names(), std::vector<std::string>{"old.dat"});
}

// get --partial: what came stays as NAME.part, on the disk; get -c goes on
// at its end, and the commit puts the whole file in place of the part.
TEST_F(LocalFileTest, APartIsKeptThenContinuedThenCommittedInPlace)
{
    std::string reason;
    {
        LocalFile first;
        ASSERT_TRUE(first.open_part(at("game.bin"), false, reason)) << reason;
        ASSERT_TRUE(first.write(std::string("0123456789")));
    }
    EXPECT_EQ(contents("game.bin.part"), "0123456789");
    EXPECT_EQ(names(), std::vector<std::string>{"game.bin.part"});

    LocalFile again;
    ASSERT_TRUE(again.open_part(at("game.bin"), true, reason)) << reason;
    EXPECT_EQ(again.part_length(), 10u);
    std::vector<uint8_t> tail;
    ASSERT_TRUE(again.part_tail(4, tail));
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "6789");
    ASSERT_TRUE(again.write(std::string("abc")));
    ASSERT_TRUE(again.commit(nullptr, reason)) << reason;
    EXPECT_EQ(contents("game.bin"), "0123456789abc");
    EXPECT_EQ(names(), std::vector<std::string>{"game.bin"});
}

TEST_F(LocalFileTest, APartStartedAgainHoldsOnlyTheNewBytes)
{
    put("game.bin.part", "stale bytes");
    LocalFile file;
    std::string reason;
    ASSERT_TRUE(file.open_part(at("game.bin"), true, reason)) << reason;
    ASSERT_TRUE(file.restart_part(reason)) << reason;
    ASSERT_TRUE(file.write(std::string("new")));
    ASSERT_TRUE(file.commit(nullptr, reason)) << reason;
    EXPECT_EQ(contents("game.bin"), "new");
}

// Where '\\' parts folders (Windows), a target named with it goes into
// its folder as one named with '/' does.
TEST_F(LocalFileTest, ABackslashPartsFoldersWhereTheHostSaysSo)
{
    if (!is_local_separator('\\'))
        GTEST_SKIP() << "'\\' is a byte of a name here";
    ASSERT_EQ(make_local_folder(at("inner")), 0);
    LocalFile file;
    std::string reason;
    ASSERT_TRUE(file.open(folder_ + "\\inner\\file.txt", reason)) << reason;
    ASSERT_TRUE(file.write(std::string("inside")));
    ASSERT_TRUE(file.commit(nullptr, reason)) << reason;
    EXPECT_EQ(contents("inner/file.txt"), "inside");
}

TEST_F(LocalFileTest, AFolderThatIsMissingIsSaidBeforeAnyByte)
{
    LocalFile file;
    std::string reason;
    EXPECT_FALSE(file.open(at("missing/new.dat"), reason));
    EXPECT_NE(reason.find("cannot write in "), std::string::npos) << reason;
    EXPECT_FALSE(file.open_part(at("missing/new.dat"), false, reason));
    EXPECT_NE(reason.find("new.dat.part: "), std::string::npos) << reason;
}
} // namespace

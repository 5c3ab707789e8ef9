// The promises of kobc's host-file seam (kobc/os_local_files.h), the same
// on every backend: on Linux and POSIX against unix_local_files.cpp, and in
// the Windows build (make windows-test) against windows_local_files.cpp,
// under wine. Only the seam and std::filesystem (through UTF-8 names) are
// used, so the test builds on every host.

#include "kobc/os_local_files.h"
#include "support/seam_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

using LocalFiles = SeamFolder;

// kobc's way to a file that is never seen half written: a new file under a
// temporary name beside the target, flushed, renamed over the old one.
TEST_F(LocalFiles, ANewFileGoesInThroughATemporaryNameAndReplacesTheOldWhole)
{
    put("target.dat", "the old file");
    std::string pattern = at(".kobc-XXXXXX");
    LocalFileHandle file = make_private_temporary(pattern.data());
    ASSERT_GE(file, 0);
    EXPECT_NE(pattern, at(".kobc-XXXXXX")) << "the pattern's letters are replaced";
    std::string fresh(100'000, 'n');
    ASSERT_EQ(write_local_file(file, fresh.data(), fresh.size()), 0);
    ASSERT_EQ(flush_local_file(file), 0);
    EXPECT_EQ(contents("target.dat"), "the old file") << "the old file stays until the new one is in place";

    ASSERT_EQ(rename_local_file(pattern, at("target.dat"), LocalReplace::yes), 0);
    close_local_file(file);
    EXPECT_EQ(sync_local_folder(folder_), 0);
    EXPECT_EQ(contents("target.dat"), fresh);
    EXPECT_EQ(names(), std::vector<std::string>{"target.dat"}) << "no temporary name is left";
}

// The file a get writes where the host has one: nothing of it is left when
// it is closed unnamed (as when kobc dies), and naming it never replaces.
TEST_F(LocalFiles, AnUnnamedFileLeavesNothingUnlessNamedAndItsNameNeverReplaces)
{
    LocalFileHandle dropped = open_unnamed_file(folder_.c_str());
    if (dropped == -ENOTSUP)
        GTEST_SKIP() << "no file without a name on this host: kobc writes a named temporary";
    ASSERT_GE(dropped, 0);
    ASSERT_EQ(write_local_file(dropped, "lost", 4), 0);
    close_local_file(dropped);
    EXPECT_TRUE(names().empty());

    put("taken.dat", "the old file");
    LocalFileHandle file = open_unnamed_file(folder_.c_str());
    ASSERT_GE(file, 0);
    ASSERT_EQ(write_local_file(file, "the new file", 12), 0);
    ASSERT_EQ(flush_local_file(file), 0);
    EXPECT_EQ(name_unnamed_file(file, at("taken.dat").c_str()), -EEXIST);
    EXPECT_EQ(contents("taken.dat"), "the old file");
    ASSERT_EQ(name_unnamed_file(file, at("fresh.dat").c_str()), 0);
    close_local_file(file);
    EXPECT_EQ(contents("fresh.dat"), "the new file");
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.dat", "taken.dat"}));
}

TEST_F(LocalFiles, ATemporaryNameIsNeverOneThatIsTaken)
{
    std::vector<std::string> made;
    for (int count = 0; count < 20; ++count) {
        std::string pattern = at(".kobc-XXXXXX");
        LocalFileHandle file = make_private_temporary(pattern.data());
        ASSERT_GE(file, 0);
        close_local_file(file);
        made.push_back(pattern);
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    EXPECT_EQ(names().size(), 20u);
}

TEST_F(LocalFiles, ARenameThatMustNotReplaceRefusesATakenNameAndLeavesBoth)
{
    put("new.dat", "new");
    put("old.dat", "old");
    EXPECT_EQ(rename_local_file(at("new.dat"), at("old.dat"), LocalReplace::no), -EEXIST);
    EXPECT_EQ(contents("new.dat"), "new");
    EXPECT_EQ(contents("old.dat"), "old");

    EXPECT_EQ(rename_local_file(at("new.dat"), at("free.dat"), LocalReplace::no), 0);
    EXPECT_EQ(contents("free.dat"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"free.dat", "old.dat"}));
}

// --preserve and mirror date what they write; the date is read back both
// through the open file and by name once it is closed.
TEST_F(LocalFiles, AGivenDateIsKept)
{
    // The seam's clock is the system's: a file written now is dated now
    // (within a minute, for a file system's coarse or lagging clock).
    put("now.dat", "x");
    LocalStatus written;
    ASSERT_EQ(local_path_status(at("now.dat"), LocalFollow::target, written), 0);
    EXPECT_LT(std::abs(written.modified_seconds - static_cast<std::int64_t>(std::time(nullptr))), 60);
    EXPECT_LT(std::abs(written.changed_seconds - static_cast<std::int64_t>(std::time(nullptr))), 60);

    const std::int64_t dates[] = {981'173'106 /* 2001-02-03 04:05:06 UTC */, 315'532'800 /* 1980-01-01 */,
                                  4'102'444'798 /* 2099-12-31 23:59:58 */};
    for (std::int64_t date : dates) {
        LocalFileHandle file = open_local_file(at("dated.dat"), LocalOpen::rewrite);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write_local_file(file, "x", 1), 0);
        ASSERT_EQ(date_local_file(file, date, 0), 0);
        LocalStatus open_status;
        ASSERT_EQ(local_file_status(file, open_status), 0);
        EXPECT_EQ(open_status.modified_seconds, date);
        close_local_file(file);
        LocalStatus status;
        ASSERT_EQ(local_path_status(at("dated.dat"), LocalFollow::target, status), 0);
        EXPECT_EQ(status.modified_seconds, date);
        EXPECT_EQ(status.kind, LocalKind::regular);
        EXPECT_EQ(status.size, 1u);
    }
}

// Names are UTF-8 on every host; the system gets them in its own form
// (UTF-16 on Windows), which std::filesystem's UTF-8 path sees too.
TEST_F(LocalFiles, AJapaneseNameIsWrittenListedAndRemovedAsItIs)
{
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E " // "Japanese file.txt"
                             "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";
    put(name, "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF");
    EXPECT_TRUE(fs::is_regular_file(path_of(at(name))));
    EXPECT_EQ(contents(name), "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF");
    EXPECT_EQ(names(), std::vector<std::string>{name});
    const std::string folder = "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80";
    ASSERT_EQ(make_local_folder(at(folder)), 0);
    EXPECT_EQ(rename_local_file(at(name), at(folder + "/" + name), LocalReplace::no), 0);
    EXPECT_TRUE(fs::is_regular_file(path_of(at(folder + "/" + name))));
    EXPECT_EQ(remove_local_file(at(folder + "/" + name)), 0);
    EXPECT_EQ(remove_local_folder(at(folder)), 0);
    EXPECT_TRUE(names().empty());
}

TEST_F(LocalFiles, AListingShowsEachEntryWithItsKindAndNeitherDotNorDotDot)
{
    put("file.txt", "text");
    ASSERT_EQ(make_local_folder(at("inner")), 0);
    put("inner/deeper.txt", "not listed");
    std::vector<LocalEntry> entries;
    ASSERT_EQ(list_local_folder(folder_, entries), 0);
    std::sort(entries.begin(), entries.end(), [](const LocalEntry& one, const LocalEntry& other) {
        return one.name < other.name;
    });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "file.txt");
    EXPECT_EQ(entries[0].kind, LocalKind::regular);
    EXPECT_EQ(entries[1].name, "inner");
    EXPECT_EQ(entries[1].kind, LocalKind::directory);

    std::vector<LocalEntry> none;
    EXPECT_EQ(list_local_folder(at("missing"), none), -ENOENT);
    EXPECT_TRUE(none.empty());
}

// get --partial's NAME.part: continued where it ends, or emptied.
TEST_F(LocalFiles, APartIsKeptToContinueOrEmptiedToStartAgain)
{
    put("big.part", "0123456789");
    LocalFileHandle part = open_local_file(at("big.part"), LocalOpen::update);
    ASSERT_GE(part, 0);
    LocalStatus status;
    ASSERT_EQ(local_file_status(part, status), 0);
    EXPECT_EQ(status.size, 10u);
    ASSERT_EQ(seek_local_file(part, status.size), 0);
    char middle[3] = {};
    EXPECT_EQ(read_local_file_at(part, middle, sizeof middle, 2), 3);
    EXPECT_EQ(std::string(middle, 3), "234");
    ASSERT_EQ(write_local_file(part, "ab", 2), 0) << "a read at an offset leaves the position at the end";
    close_local_file(part);
    EXPECT_EQ(contents("big.part"), "0123456789ab");

    part = open_local_file(at("big.part"), LocalOpen::update);
    ASSERT_GE(part, 0);
    ASSERT_EQ(truncate_local_file(part, 0), 0);
    ASSERT_EQ(seek_local_file(part, 0), 0);
    ASSERT_EQ(write_local_file(part, "new", 3), 0);
    close_local_file(part);
    EXPECT_EQ(contents("big.part"), "new");

    put("big.part", "again");
    EXPECT_EQ(contents("big.part"), "again") << "a rewrite empties the file first";
}

// Each failure kobc words for the user, as the same errno on every host.
TEST_F(LocalFiles, EachFailureIsTheSameErrnoOnEveryHost)
{
    put("file.txt", "text");
    ASSERT_EQ(make_local_folder(at("folder")), 0);
    put("folder/inside.txt", "keeps the folder full");
    LocalStatus status;
    std::vector<LocalEntry> entries;
    struct Case {
        const char* what;
        long long answer;
        std::vector<int> errnos; // any of them
    };
    const Case cases[] = {
        {"open a missing file", open_local_file(at("missing.txt"), LocalOpen::read), {ENOENT}},
        {"open in a missing folder", open_local_file(at("missing/new.txt"), LocalOpen::rewrite), {ENOENT}},
        {"status of a missing file", local_path_status(at("missing.txt"), LocalFollow::link, status), {ENOENT}},
        {"make a folder that is there", make_local_folder(at("folder")), {EEXIST}},
        {"remove a missing file", remove_local_file(at("missing.txt")), {ENOENT}},
        {"remove a full folder", remove_local_folder(at("folder")), {ENOTEMPTY, EEXIST}},
        {"rename a missing file", rename_local_file(at("missing.txt"), at("b.txt"), LocalReplace::yes), {ENOENT}},
        {"list a missing folder", list_local_folder(at("missing"), entries), {ENOENT}},
        {"a temporary in a missing folder", [&] {
             std::string pattern = at("missing/.kobc-XXXXXX");
             return make_private_temporary(pattern.data());
         }(), {ENOENT}},
    };
    for (const Case& one : cases) {
        ASSERT_LT(one.answer, 0) << one.what;
        int error = static_cast<int>(-one.answer);
        EXPECT_NE(std::find(one.errnos.begin(), one.errnos.end(), error), one.errnos.end())
            << one.what << ": errno " << error;
    }
}

// A folder opens for reading as open(2) opens it, so that its status, not
// the open, tells kobc it is no regular file.
TEST_F(LocalFiles, AFolderOpensForReadingAndSaysItIsAFolder)
{
    LocalFileHandle folder = open_local_file(folder_, LocalOpen::read);
    ASSERT_GE(folder, 0);
    LocalStatus status;
    ASSERT_EQ(local_file_status(folder, status), 0);
    EXPECT_EQ(status.kind, LocalKind::directory);
    close_local_file(folder);
    ASSERT_EQ(local_path_status(folder_, LocalFollow::target, status), 0);
    EXPECT_EQ(status.kind, LocalKind::directory);
}

// A link at the name's last step is never written through, and is told
// apart from its target by a status that does not follow it. (wine's
// links are the host's and are no reparse points: this runs on POSIX, and
// on Windows only where a link can be made.)
TEST_F(LocalFiles, ALinkIsNeverWrittenThroughAndIsSeenAsALink)
{
    put("target.txt", "kept");
    std::error_code error;
    fs::create_symlink(path_of(at("target.txt")), path_of(at("link.txt")), error);
    if (error)
        GTEST_SKIP() << "no link can be made here: " << error.message();
    EXPECT_EQ(open_local_file(at("link.txt"), LocalOpen::rewrite), -ELOOP);
    EXPECT_EQ(open_local_file(at("link.txt"), LocalOpen::update), -ELOOP);
    EXPECT_EQ(contents("target.txt"), "kept");
    LocalStatus status;
    ASSERT_EQ(local_path_status(at("link.txt"), LocalFollow::link, status), 0);
    EXPECT_EQ(status.kind, LocalKind::link);
    ASSERT_EQ(local_path_status(at("link.txt"), LocalFollow::target, status), 0);
    EXPECT_EQ(status.kind, LocalKind::regular);
    std::vector<LocalEntry> entries;
    ASSERT_EQ(list_local_folder(folder_, entries), 0);
    for (const LocalEntry& entry : entries)
        EXPECT_EQ(entry.kind, entry.name == "link.txt" ? LocalKind::link : LocalKind::regular) << entry.name;
}
} // namespace

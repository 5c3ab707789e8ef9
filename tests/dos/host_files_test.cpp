// The promises of the virtual DOS's seam of host file calls (os_files.h)
// that every backend keeps, the POSIX hosts' (unix_files.cpp) and
// Windows's (windows_files.cpp) alike: this file uses no host call of its
// own, so that it builds and runs on each.

#include "platform/base/unique_fd.h"
#include "platform/dos/os_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Runs the host file calls against a scratch directory that the fixture makes for each test and
// lends out as the descriptor dir(), to which names are resolved. Results are cross-checked by a
// second route: what a call writes, renames or cuts is read back through the standard library, and
// what the library makes is looked up through the calls. Failures come back as negated errno
// values and are compared as such. Where hosts may differ, a test takes a short list of answers,
// falls back to another call or skips, then still checks the state left on disk.
constexpr const char japanese_name[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"; // 日本語.txt, UTF-8

// A fresh directory of its own, opened as a descriptor, with a file and a
// folder in it; removed with all it holds.
class HostFiles : public ::testing::Test {
protected:
    // The test's name is part of the path, so two tests of this suite running at once do not share
    // a directory. A failed ASSERT here keeps the test body from running without its descriptor.
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / (std::string("kob host files ") + test->name());
        std::error_code ignored;
        // Clears what an interrupted run may have left: create_directory answers false for a
        // directory that already exists, and the ASSERT after it would fail.
        fs::remove_all(path_, ignored);
        ASSERT_TRUE(fs::create_directory(path_));
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before a test opens the file.
        std::ofstream(path_ / "file.txt", std::ios::binary) << "text";
        ASSERT_TRUE(fs::create_directory(path_ / "sub"));
        directory_.reset(open_path(path_.string().c_str(), host_open::name_only_directory));
        ASSERT_TRUE(directory_.valid());
    }

    void TearDown() override
    {
        // Closed before the removal, since a host may refuse to remove a directory that is still
        // open, and the ignored error would hide that it stayed behind.
        directory_.reset();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    // The content of the file `name`, or "<none>".
    std::string content(const fs::path& name) const
    {
        std::ifstream file(path_ / name, std::ios::binary);
        if (!file)
            return "<none>";
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Borrowed: directory_ keeps ownership, so callers must not close it.
    int dir() const { return directory_.get(); }

    fs::path path_;
    UniqueFd directory_;
};

// Empty when the open answers `answer` (0: a descriptor), else what it answered.
std::string open_mismatch(int directory, const char* name, int flags, int answer)
{
    int fd = open_at(directory, name, flags, 0666);
    if (fd >= 0)
        static_cast<void>(close_descriptor(fd));
    // An expected 0 stands for whatever descriptor number comes back; other answers must match
    // exactly. With -ENOENT expected, a descriptor 5 gives a text saying it answered 5, which the
    // caller's comparison with "" then prints.
    if (answer == 0 ? fd >= 0 : fd == answer)
        return {};
    return std::string("'") + name + "' flags " + std::to_string(flags) + " answered " + std::to_string(fd) +
           ", not " + std::to_string(answer);
}

TEST_F(HostFiles, OpenAnswersADescriptorOrMinusErrno)
{
    struct Case {
        const char* name;
        int flags;
        int answer;
    };
    // The create cases name entries that exist, so exclusive must refuse them and nothing is made.
    // For "sub" that refusal is -EEXIST, while a plain open for writing gives -EISDIR.
    const Case cases[] = {
        {"file.txt", host_open::read, 0},
        {"file.txt", host_open::read_write | host_open::nonblocking, 0},
        {"file.txt", host_open::name_only, 0},
        {"sub", host_open::name_only_directory, 0},
        {"sub", host_open::read | host_open::directory, 0},
        {".", host_open::name_only_directory, 0},
        {"missing.txt", host_open::read, -ENOENT},
        {"missing/deeper.txt", host_open::read, -ENOENT},
        {"file.txt", host_open::read | host_open::directory, -ENOTDIR},
        {"file.txt", host_open::name_only_directory, -ENOTDIR},
        {"sub", host_open::write, -EISDIR},
        {"file.txt", host_open::write | host_open::create | host_open::exclusive, -EEXIST},
        {"sub", host_open::write | host_open::create | host_open::exclusive, -EEXIST},
    };
    for (const Case& c : cases)
        EXPECT_EQ(open_mismatch(dir(), c.name, c.flags, c.answer), "");
    EXPECT_EQ(content("file.txt"), "text"); // no open above changed it
}

TEST_F(HostFiles, AFileMadeWrittenAndReadBackShowsInItsStatus)
{
    constexpr int new_file = host_open::read_write | host_open::create | host_open::exclusive | host_open::no_follow;
    UniqueFd file(open_at(dir(), "new.txt", new_file, 0666));
    ASSERT_TRUE(file.valid()) << file.get();
    // The whole text must go out in one call: the positions and sizes checked below all count on
    // 12 bytes.
    ASSERT_EQ(write_some(file.get(), "hello, world", 12), 12);
    EXPECT_EQ(present_position(file.get()), 12);
    EXPECT_EQ(commit_to_storage(file.get()), 0);

    EntryStatus status;
    ASSERT_EQ(status_of(file.get(), status), 0);
    EXPECT_TRUE(status.is_file());
    EXPECT_EQ(status.size, 12u);
    EXPECT_EQ(status.links, 1u);
    EXPECT_NE(status.permissions & owner_write_permission, 0u);
    // Identity is checked both ways: the same file by name and by descriptor must match, and a
    // different file must not, so a comparison that says yes to everything fails here.
    EntryStatus named;
    ASSERT_EQ(status_at(dir(), "new.txt", named), 0);
    EXPECT_TRUE(same_entry(named, status));
    EntryStatus other;
    ASSERT_EQ(status_at(dir(), "file.txt", other), 0);
    EXPECT_FALSE(same_entry(other, status));
    EntryStatus folder;
    ASSERT_EQ(status_at(dir(), "sub", folder), 0);
    EXPECT_TRUE(folder.is_directory());
    EXPECT_EQ(status_at(dir(), "missing.txt", folder), -ENOENT);

    // Offset 7 is the "w" of "hello, world", which leaves 12 - 7 = 5 bytes to read. The buffer
    // starts zeroed, so the text read ends properly as a string.
    EXPECT_EQ(move_position(file.get(), 7), 7);
    char read_back[16] = {};
    EXPECT_EQ(read_some(file.get(), read_back, sizeof read_back), 5);
    EXPECT_EQ(std::string(read_back), "world");
    EXPECT_EQ(read_some(file.get(), read_back, sizeof read_back), 0); // the end

    // Cuts 12 bytes to the first 5, "hello". It comes before the time is set, because changing the
    // length would itself renew the modification time.
    EXPECT_EQ(set_length(file.get(), 5), 0);
    EXPECT_EQ(set_modified_time(file.get(), 1'000'000'000), 0); // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(status_of(file.get(), status), 0);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(status.modified.seconds, 1'000'000'000);
    // release() hands the descriptor over, so the answer of the close can be checked and the
    // UniqueFd does not close it a second time.
    EXPECT_EQ(close_descriptor(file.release()), 0);
    EXPECT_EQ(content("new.txt"), "hello");
}

TEST_F(HostFiles, ReadOnlyIsTheWritePermissionAndComesBack)
{
    // Open for reading is enough here: permissions belong to the entry, and changing them needs no
    // write access through the descriptor.
    UniqueFd file(open_at(dir(), "file.txt", host_open::read));
    ASSERT_TRUE(file.valid());
    EntryStatus status;
    ASSERT_EQ(status_of(file.get(), status), 0);
    uint32_t writable = status.permissions;
    // Clears just the write bits and keeps the others, so the saved value can restore the file
    // exactly.
    ASSERT_EQ(set_permissions(file.get(), writable & ~every_write_permission), 0);
    ASSERT_EQ(status_of(file.get(), status), 0);
    EXPECT_EQ(status.permissions & every_write_permission, 0u);
    EXPECT_EQ(open_mismatch(dir(), "file.txt", host_open::read, 0), "");
    // Restoring also matters for the cleanup, as Windows refuses to delete a read-only file.
    ASSERT_EQ(set_permissions(file.get(), writable), 0);
    ASSERT_EQ(status_of(file.get(), status), 0);
    EXPECT_NE(status.permissions & owner_write_permission, 0u);
}

TEST_F(HostFiles, RenameWithoutReplaceNeverReplacesAndRenameMoves)
{
    std::ofstream(path_ / "taken.txt", std::ios::binary) << "kept";
    int refused = rename_without_replace(dir(), "file.txt", dir(), "taken.txt");
    if (refused != -EINVAL) { // -EINVAL: the backend cannot promise it, and the caller looks first
        EXPECT_EQ(refused, -EEXIST);
    }
    // Checked whichever answer came back: a refused rename must leave both the source and the
    // target as they were.
    EXPECT_EQ(content("file.txt"), "text");
    EXPECT_EQ(content("taken.txt"), "kept");
    int renamed = rename_without_replace(dir(), "file.txt", dir(), "moved.txt");
    // Falling back to the replacing rename is harmless here, as no "moved.txt" exists yet.
    if (renamed == -EINVAL)
        renamed = rename_at(dir(), "file.txt", dir(), "moved.txt");
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(content("moved.txt"), "text");
    EXPECT_EQ(content("file.txt"), "<none>");

    UniqueFd sub(open_at(dir(), "sub", host_open::name_only_directory));
    ASSERT_TRUE(sub.valid());
    EXPECT_EQ(rename_at(dir(), "moved.txt", sub.get(), japanese_name), 0); // into another directory
    // The calls take names as UTF-8 bytes, but a path built from a plain char string is read in
    // the host's own encoding on Windows, hence u8path.
    EXPECT_EQ(content(fs::path("sub") / fs::u8path(japanese_name)), "text");
    EXPECT_EQ(rename_at(dir(), "missing.txt", dir(), "new.txt"), -ENOENT);
}

TEST_F(HostFiles, RemoveTakesTheFileAndOnlyAFile)
{
    EXPECT_EQ(remove_file_at(dir(), "file.txt"), 0);
    EntryStatus status;
    EXPECT_EQ(status_at(dir(), "file.txt", status), -ENOENT);
    EXPECT_EQ(remove_file_at(dir(), "file.txt"), -ENOENT);
    int folder = remove_file_at(dir(), "sub");
    EXPECT_TRUE(folder == -EISDIR || folder == -EPERM) << folder; // POSIX lets unlink say either
    // Whichever error was given, the folder must still be there.
    EXPECT_TRUE(fs::is_directory(path_ / "sub"));
}

TEST_F(HostFiles, AListingGivesEveryNameOnceInUtf8WithItsType)
{
    // Two characters of three UTF-8 bytes each make 6 bytes, a size that tells this file from the
    // 4 bytes of file.txt at the end of the test.
    std::ofstream(path_ / fs::u8path(japanese_name), std::ios::binary) << "日本";
    // dir() was opened by name only, so the directory is opened again through "." for reading its
    // entries.
    UniqueFd listed(open_at(dir(), ".", host_open::read | host_open::directory));
    ASSERT_TRUE(listed.valid());
    DirectoryEntries entries(listed.get());
    std::map<std::string, ListedType> seen;
    std::string_view name;
    ListedType type = ListedType::other;
    int got = 0;
    // 1 means an entry was given. The loop also stops on an error, so the check for 0 after it
    // tells a complete listing from one that broke off.
    while ((got = entries.next(name, type)) == 1) {
        // Reads one past the view on purpose: the name must be terminated there, so that data()
        // can be passed on as a C string.
        EXPECT_EQ(name.data()[name.size()], '\0');
        EXPECT_TRUE(seen.emplace(std::string(name), type).second) << "twice: " << name;
    }
    EXPECT_EQ(got, 0);
    // Erasing a name that was not listed does nothing, so a backend may give the dot entries or
    // leave them out. The three left are file.txt, sub and the Japanese name.
    seen.erase(".");
    seen.erase("..");
    ASSERT_EQ(seen.size(), 3u);
    const std::pair<std::string, ListedType> expected[] = {
        {"file.txt", ListedType::file}, {"sub", ListedType::directory}, {japanese_name, ListedType::file}};
    for (const auto& [expected_name, expected_type] : expected) {
        auto found = seen.find(expected_name);
        ASSERT_NE(found, seen.end()) << expected_name;
        // A backend may answer that it does not know the type, but a type it does give must be
        // right.
        if (found->second != ListedType::unknown) {
            EXPECT_EQ(found->second, expected_type) << expected_name;
        }
    }
    UniqueFd japanese(open_at(dir(), japanese_name, host_open::read));
    ASSERT_TRUE(japanese.valid());
    EntryStatus status;
    ASSERT_EQ(status_of(japanese.get(), status), 0);
    EXPECT_EQ(status.size, 6u); // the name reaches the file it lists
}

TEST_F(HostFiles, FreeSpaceIsOfTheFileSystemThatHoldsTheDirectory)
{
    SpaceOnDisk space;
    ASSERT_EQ(space_of(dir(), space), 0);
    EXPECT_GT(space.total, 0u);
    EXPECT_LE(space.available, space.total);
    std::error_code error;
    fs::space_info expected = fs::space(path_, error);
    ASSERT_FALSE(error);
    // Only the total is compared with the library's figure, since free space can change between
    // the two calls as other programs write.
    EXPECT_EQ(space.total, expected.capacity);
}

TEST_F(HostFiles, TheProcessDirectoryAndRealPathsAreAbsolute)
{
    std::string here;
    ASSERT_EQ(process_directory(here), 0);
    EXPECT_TRUE(fs::path(here).is_absolute()) << here;
    std::string real;
    ASSERT_EQ(real_directory_path((path_ / "sub").string().c_str(), real), 0);
    // Compares the entries, not the text: the temporary path may itself go through a link, and its
    // real form is then spelled differently.
    EXPECT_TRUE(fs::equivalent(fs::path(real), path_ / "sub")) << real;
    EXPECT_EQ(real_directory_path((path_ / "file.txt").string().c_str(), real), -ENOTDIR);
    EXPECT_EQ(real_directory_path((path_ / "missing").string().c_str(), real), -ENOENT);
}

// The confinement walk follows links itself (beneath.cpp): its step gives
// a link's text to follow (-ELOOP) or refuses it as one that leaves
// (-EXDEV: Windows's reparse points), and never what the link names.
TEST_F(HostFiles, TheWalksStepNeverFollowsALinkAndTheStatusOfALinkIsItsOwn)
{
    std::error_code error;
    fs::create_directory_symlink(path_ / "sub", path_ / "link", error);
    // Creation without an error is not enough: the entry must also show as a link, or the checks
    // below would test something else.
    if (error || !fs::is_symlink(fs::symlink_status(path_ / "link", error)))
        GTEST_SKIP() << "no link can be made here (" << error.message()
                     << "); under wine a Linux link is no reparse point";
    std::string link_text;
    int got = open_walk_step(dir(), "link", link_text);
    // Takes ownership if the step did open something, so a failing test leaks no descriptor; an
    // error code is replaced by -1 and stays in got for the checks.
    UniqueFd step(got >= 0 ? got : -1);
    EXPECT_TRUE(got == -ELOOP || got == -EXDEV) << got;
    if (got == -ELOOP) {
        EXPECT_EQ(link_text, (path_ / "sub").string());
    }
    // The counterpart: a real folder must open by the same step, so refusing everything would not
    // pass.
    UniqueFd folder(open_walk_step(dir(), "sub", link_text));
    EXPECT_TRUE(folder.valid());

    EntryStatus status;
    ASSERT_EQ(status_at(dir(), "link", status), 0);
    EXPECT_EQ(status.kind, HostKind::link);
    EXPECT_EQ(open_mismatch(dir(), "link", host_open::read | host_open::no_follow, -ELOOP), "");
}

TEST_F(HostFiles, ADuplicateReachesTheSameEntry)
{
    int copy = duplicate_descriptor(dir());
    ASSERT_GE(copy, 0);
    // Owned separately from directory_, so each descriptor is closed once.
    UniqueFd owned(copy);
    EntryStatus original;
    EntryStatus copied;
    ASSERT_EQ(status_of(dir(), original), 0);
    ASSERT_EQ(status_of(owned.get(), copied), 0);
    EXPECT_TRUE(same_entry(original, copied));
    // The copy must also serve as the base for resolving a name, beyond answering for its status.
    EXPECT_EQ(open_mismatch(owned.get(), "file.txt", host_open::read, 0), "");
}

} // namespace

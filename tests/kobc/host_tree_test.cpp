// kobc's questions about host files and folders (kobc/kobc_host_tree.h),
// on real folders.

#include "kobc/kobc_host_tree.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {
using namespace kobc;

TEST(HostTree, TheParentFolderIsTheFolderThatHoldsAPath)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // A bare name gives an empty parent, not ".", while "/" is its own parent. Slashes at the end
    // and runs of them count as one separator: "a/b//" and "a//b" both give "a", and "//x" gives
    // "/".
    const Case cases[] = {{"name", ""},          {"dir/name", "dir"}, {"/name", "/"},  {"/", "/"},
                          {"a/b/", "a"},         {"a//b", "a"},       {"a/b//", "a"},  {"./name", "."},
                          {"../up/x", "../up"}, {"/a/b/c", "/a/b"},  {"//x", "/"}};
    for (const Case& one : cases)
        EXPECT_EQ(host_parent_folder(one.path), one.parent) << one.path;
}

// mirror --delete takes a folder with all it holds, but a link inside goes
// as a link: what it leads to outside stays.
TEST(HostTree, ARemovedTreeTakesItsLinksAsLinksAndLeavesWhatTheyLeadTo)
{
    TempDir dir;
    dir.make_dir("outside");
    dir.write("outside/kept.txt", "kept");
    dir.make_dir("tree");
    dir.make_dir("tree/inner");
    dir.write("tree/inner/file.txt", "goes");
    std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("tree/inner/link"));
    // Nothing exists at "nowhere", so the removal must also get past a link whose target can't be
    // looked up.
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("tree/dangling"));
    std::string reason;
    ASSERT_TRUE(remove_host_tree(dir.file("tree"), reason)) << reason;
    EXPECT_FALSE(host_entry_exists(dir.file("tree")));
    EXPECT_EQ(read_whole_file(dir.file("outside/kept.txt")), "kept");
    // Checks the top of the temporary folder: "tree" is gone and its sibling stands.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"outside"});
}

TEST(HostTree, ALinkIsToldApartFromWhatItLeadsTo)
{
    TempDir dir;
    dir.make_dir("folder");
    std::filesystem::create_directory_symlink(dir.file("folder"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    EXPECT_TRUE(is_host_folder(dir.file("link")));
    EXPECT_TRUE(is_host_kind(dir.file("link"), LocalKind::link, LocalFollow::link));
    // Without a follow argument the question is about the link itself, so a dangling link exists;
    // asked about its target, it doesn't.
    EXPECT_TRUE(host_entry_exists(dir.file("dangling")));
    EXPECT_FALSE(host_entry_exists(dir.file("dangling"), LocalFollow::target));
    // UINT64_MAX is the answer for a path that has no file size, here a folder; 0 would look like
    // an empty file.
    EXPECT_EQ(host_file_size(dir.file("folder")), UINT64_MAX);

    std::vector<std::string> paths;
    std::string reason;
    // The folder is given with a slash at its end, yet the listed paths must equal those of
    // dir.file().
    ASSERT_TRUE(list_host_paths(dir.path() + "/", paths, reason)) << reason;
    // A folder's entries come in no set order, so they are sorted before the comparison.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("dangling"), dir.file("folder"), dir.file("link")}));
    EXPECT_FALSE(list_host_paths(dir.file("missing"), paths, reason));
    EXPECT_EQ(reason, "No such file or directory");
}
} // namespace

// The generation of a directory, told by the kernel's notices: it stays
// while nothing a find there shows changes on the host, and moves with
// every change that would show, on real temporary directories.

#include "dos/dos_fixture.h"
#include "platform/dos/directory_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Sum of the DOS attribute bits 01h, 02h, 04h, 10h and 20h: read-only, hidden, system, directory
// and archive. Only the volume label bit, 08h, is left out, so a find with it shows hidden entries
// and subdirectories too.
constexpr uint8_t every_kind = 0x37;

// Each case takes a generation with listed(), changes the host's side of drive A: or B: through
// the fixture's directories a and b, and takes it again. Comparing the two numbers is the whole
// test, so a case must list a directory before it changes anything there.
class DirectoryGeneration : public DosDrivesTest {
protected:
    void SetUp() override
    {
        // Both probes come before the tree is made. A skip in SetUp keeps the case's body from
        // running, so a host that cannot watch is not reported as a failure.
        if (!DirectoryWatch().available())
            GTEST_SKIP() << "the kernel gives no directory watch here (no inotify, or too many in use)";
        UniqueFd directory(::open(a.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!DirectoryWatch::changes_seen_here(directory.get()))
            GTEST_SKIP() << a.path() << " lies on a file system whose changes need not pass through this kernel";
        make_tree();
    }

    void make_tree()
    {
        a.file("OLD.TXT", "old");
        a.directory("SUB");
        a.file("SUB/INNER.TXT", "inner");
        a.directory("SUB/DEEP");
        b.file("OTHER.TXT");
    }

    // The tree of SetUp again, in place of whatever a case left.
    void make_tree_again()
    {
        // Only the contents go. The two root directories stay, because the drives are set up on
        // their paths.
        for (const TemporaryDirectory* directory : {&a, &b}) {
            for (const auto& entry : std::filesystem::directory_iterator(directory->path()))
                std::filesystem::remove_all(entry.path());
        }
        make_tree();
    }

    // The generation of `directory`, then its listing as a snapshot reads
    // it (the find tells the watch of every entry it shows).
    uint64_t listed(const std::string& directory)
    {
        // The number is taken before the find, so a change that falls between the two still moves
        // the next generation instead of being hidden behind this one.
        uint64_t generation = dos.directory_generation(directory.c_str());
        static_cast<void>(find_all(dos, directory + (directory.back() == '\\' ? "" : "\\") + "????????.???", every_kind));
        return generation;
    }
};

struct Change {
    const char* what;
    const char* directory; // the DOS directory watched
    // Takes the directory as an argument, so the lambdas in the table need capture nothing of the
    // fixture.
    std::function<void(TemporaryDirectory& a)> make;
};

TEST_F(DirectoryGeneration, EveryChangeAFindWouldShowMovesIt)
{
    const Change changes[] = {
        {"a file made", "A:\\", [](TemporaryDirectory& a) { a.file("NEW.TXT"); }},
        {"a file written", "A:\\", [](TemporaryDirectory& a) { std::ofstream(a.at("OLD.TXT"), std::ios::app) << "more"; }},
        {"a file's date", "A:\\", [](TemporaryDirectory& a) { a.mtime("OLD.TXT", 1000000000); }},
        {"a file's attributes", "A:\\", [](TemporaryDirectory& a) { a.attribute("OLD.TXT", "0x22"); }},
        {"a file made read-only", "A:\\", [](TemporaryDirectory& a) { a.mode("OLD.TXT", 0444); }},
        {"a file removed", "A:\\", [](TemporaryDirectory& a) { ::unlink(a.at("OLD.TXT").c_str()); }},
        {"a file renamed", "A:\\", [](TemporaryDirectory& a) { std::rename(a.at("OLD.TXT").c_str(), a.at("NEWER.TXT").c_str()); }},
        {"a file made in a subdirectory (its date)", "A:\\", [](TemporaryDirectory& a) { a.file("SUB/MORE.TXT"); }},
        {"a subdirectory's attributes", "A:\\", [](TemporaryDirectory& a) { a.attribute("SUB", "0x12"); }},
        {"the directory's own date (\".\")", "A:\\SUB", [](TemporaryDirectory& a) { a.mtime("SUB", 1000000000); }},
        {"a file made beside it (the date of \"..\")", "A:\\SUB\\DEEP", [](TemporaryDirectory& a) { a.file("SUB/BESIDE.TXT"); }},
        {"the directory moved away and another made in its place", "A:\\SUB",
         [](TemporaryDirectory& a) {
             std::rename(a.at("SUB").c_str(), a.at("GONE").c_str());
             a.directory("SUB");
         }},
        {"a directory on its path moved away and another made", "A:\\SUB\\DEEP",
         [](TemporaryDirectory& a) {
             // The path watched reads the same afterwards but leads to new directories, so the
             // move has to be noticed at a parent, not in DEEP itself.
             std::rename(a.at("SUB").c_str(), a.at("GONE").c_str());
             a.directory("SUB");
             a.directory("SUB/DEEP");
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Some changes remove or rename OLD.TXT or SUB, which later rows need again.
        make_tree_again();
        uint64_t before = listed(change.directory);
        // Zero means that the host cannot tell. Two zeros would also pass the equality check that
        // follows.
        ASSERT_NE(before, 0u);
        ASSERT_EQ(listed(change.directory), before) << "nothing changed yet";
        change.make(a);
        uint64_t after = listed(change.directory);
        EXPECT_NE(after, before);
        // One change moves the number once; after that it has to settle again.
        EXPECT_EQ(listed(change.directory), after) << "nothing changed since";
    }
}

TEST_F(DirectoryGeneration, WhatAFindDoesNotShowLeavesIt)
{
    uint64_t before = listed("A:\\");
    // Reading a file's content on the host is one of the things that must leave the generation
    // alone.
    std::string content = a.content("OLD.TXT");
    a.file("SUB/DEEP/FAR.TXT"); // a subdirectory's subdirectory: the subdirectory's own date stays
    b.file("ELSE.TXT");         // another drive
    TemporaryDirectory beside;  // a folder beside the drive's own, above what the drive shows
    EXPECT_EQ(content, "old");
    EXPECT_EQ(listed("A:\\"), before);
}

TEST_F(DirectoryGeneration, AFileInAMovedDirectoryMadeAnewShowsThere)
{
    uint64_t before = listed("A:\\SUB");
    std::rename(a.at("SUB").c_str(), a.at("GONE").c_str());
    a.directory("SUB");
    uint64_t replaced = listed("A:\\SUB");
    EXPECT_NE(replaced, before);
    a.file("SUB/LATER.TXT"); // in the directory that now has the name
    uint64_t after = listed("A:\\SUB");
    EXPECT_NE(after, replaced);
    EXPECT_EQ(listed("A:\\SUB"), after);
    a.file("GONE/NOT.TXT"); // the old one, elsewhere now, is no longer watched for A:\SUB
    EXPECT_EQ(listed("A:\\SUB"), after);
}

TEST_F(DirectoryGeneration, ADirectoryWhoseEntriesCanChangeUnseenIsReadEveryTime)
{
    struct Unseen {
        const char* what;
        // A failed ASSERT inside one of these lambdas leaves only the lambda; the loop still goes
        // on to its listings.
        std::function<void()> make;
    };
    const Unseen cases[] = {
        {"a symbolic link", [&] { ASSERT_EQ(::symlink("OLD.TXT", a.at("LINK.TXT").c_str()), 0); }},
        {"a file with a second name in another directory",
         [&] { ASSERT_EQ(::link(a.at("OLD.TXT").c_str(), b.at("TWIN.TXT").c_str()), 0); }},
        {"more subdirectories than are watched for one directory",
         [&] {
             ASSERT_EQ(::mkdir(a.at("MANY").c_str(), 0755), 0);
             // The <= makes one subdirectory more than the limit: with a limit of 4, D0 to D4.
             for (size_t i = 0; i <= DirectoryChanges::entry_watch_limit; ++i)
                 ASSERT_EQ(::mkdir(a.at("MANY/D" + std::to_string(i)).c_str(), 0755), 0);
         }},
    };
    for (const Unseen& unseen : cases) {
        SCOPED_TRACE(unseen.what);
        make_tree_again();
        unseen.make();
        const char* directory = a.exists("MANY") ? "A:\\MANY" : "A:\\";
        uint64_t first = listed(directory);
        // Nothing changed between the two calls, yet the numbers must differ, so that no earlier
        // listing is taken as current.
        EXPECT_NE(listed(directory), first);
    }
}

TEST_F(DirectoryGeneration, NoticesTheKernelLostMoveEveryDirectory)
{
    long queued = 0;
    // Stays 0 when the file cannot be read, which skips the case. The upper bound keeps the loop
    // below short.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued <= 0 || queued > 200000)
        GTEST_SKIP() << "the kernel's queue holds " << queued << " notices";
    // Both drives are listed first so that their watches exist. The loop then makes queued + 1
    // changes without asking for a generation: with room for 1000 notices, it makes 1001 changes.
    uint64_t a_before = listed("A:\\");
    uint64_t b_before = listed("B:\\");
    // Two files in turn, so that no notice repeats the one before it.
    for (long i = 0; i <= queued; ++i)
        a.mtime(i % 2 ? "OLD.TXT" : "SUB/INNER.TXT", 1000000000 + i);
    uint64_t a_after = listed("A:\\");
    uint64_t b_after = listed("B:\\");
    EXPECT_NE(a_after, a_before);
    // Nothing on B: was changed. An inotify overflow notice names no directory, so every
    // generation has to move.
    EXPECT_NE(b_after, b_before) << "B: may have missed a notice too";
    EXPECT_EQ(listed("A:\\"), a_after);
    EXPECT_EQ(listed("B:\\"), b_after);
}

TEST_F(DirectoryGeneration, WithoutWatchesOrForARelativePathTheHostCannotTell)
{
    EXPECT_EQ(dos.directory_generation("SUB"), 0u);
    EXPECT_EQ(dos.directory_generation("A:\\NOWHERE"), 0u);
    ::setenv("KOB_DIRECTORY_WATCH", "off", 1);
    // The variable is set only while this object is built and is gone before the generation is
    // asked for, so the setting has to be taken at construction.
    VirtualDos unwatched{VirtualDosSettings{{{'A', a.path()}}, 20, -1}};
    ::unsetenv("KOB_DIRECTORY_WATCH");
    EXPECT_EQ(unwatched.directory_generation("A:\\"), 0u);
}

} // namespace

// Read-only trees of the virtual DOS: every change at or below a protected
// directory fails as on a read-only file, whichever path reaches it, with
// the kernel's resolution and with the walk that stands in for it.

#include "support/host_backends.h"
#include "dos_fixture.h"

#include <atomic>
#include <thread>

namespace {

class ReadOnlyTree : public ::testing::TestWithParam<ResolveBy> {
protected:
    TemporaryDirectory a;
    TemporaryDirectory b;
    VirtualDos dos{make_settings()};

    VirtualDosSettings make_settings()
    {
        VirtualDosSettings settings{{{'A', a.path()}, {'B', b.path()}}, 20, -1};
        settings.resolve_by = GetParam();
        return settings;
    }

    void SetUp() override
    {
        for (const char* folder : {"lib", "lib/ro", "lib/ro/sub", "free"})
            a.directory(folder);
        a.file("lib/ro/keep.txt", "keep me");
        a.file("free/mine.txt", "mine");
        a.mtime("lib/ro/keep.txt", 1000000000);
        ASSERT_EQ(::symlink("lib/ro", a.at("lnk").c_str()), 0);
        // An absolute link that stays inside: the kernel refuses it beneath a
        // directory, so the walk follows it.
        ASSERT_EQ(::symlink(a.at("lib/ro/keep.txt").c_str(), a.at("abs.txt").c_str()), 0);
        ASSERT_EQ(::symlink("../lib/ro", a.at("free/up").c_str()), 0);
        ASSERT_EQ(dos.protect({"A:\\LIB\\RO"}), DosError::none);
    }

    void expect_kept() const
    {
        EXPECT_EQ(a.content("lib/ro/keep.txt"), "keep me");
        struct stat status {};
        ASSERT_EQ(::stat(a.at("lib/ro/keep.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, 1000000000);
        EXPECT_EQ(status.st_mode & 0777, 0644u);
        EXPECT_EQ(a.attribute_of("lib/ro/keep.txt"), "<none>");
    }
};

TEST_P(ReadOnlyTree, EveryChangeBelowTheRootIsRefusedByEveryPath)
{
    for (const char* file : {"A:\\LIB\\RO\\KEEP.TXT", "A:\\LNK\\KEEP.TXT", "A:\\ABS.TXT", "A:\\FREE\\UP\\KEEP.TXT"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(dos.create(file, 0x20).error, DosError::access_denied);
        EXPECT_EQ(dos.open(file, 1).error, DosError::access_denied);
        EXPECT_EQ(dos.open(file, 2).error, DosError::access_denied);
        EXPECT_EQ(dos.set_attributes(file, 0x21), DosError::access_denied);
        DosResult<uint16_t> reading = dos.open(file, 0);
        ASSERT_TRUE(reading.ok()) << "reading works";
        EXPECT_EQ(dos.set_file_date_time(reading.value, 0x1234, 0x5678), DosError::access_denied);
        EXPECT_EQ(dos.write(reading.value, "x", 1).error, DosError::access_denied);
        EXPECT_EQ(dos.close(reading.value), DosError::none);
        expect_kept();
    }
    const char* refused_renames[][2] = {
        {"A:\\LIB\\RO\\KEEP.TXT", "A:\\LIB\\RO\\OLD.TXT"}, // within
        {"A:\\LNK\\KEEP.TXT", "A:\\FREE\\KEEP.TXT"},       // out of it
        {"A:\\FREE\\MINE.TXT", "A:\\LNK\\MINE.TXT"},       // into it
        {"A:\\LIB\\RO\\SUB", "A:\\FREE\\SUB"},             // a folder out of it
        {"A:\\LIB\\RO", "A:\\LIB\\RO2"},                   // the root itself
        {"A:\\LIB", "A:\\LIB2"},                           // a folder that holds the root
    };
    for (const auto& [from, to] : refused_renames)
        EXPECT_EQ(dos.rename(from, to), DosError::access_denied) << from << " to " << to;
    EXPECT_EQ(dos.remove("A:\\LNK\\KEEP.TXT"), DosError::access_denied);
    EXPECT_EQ(dos.create("A:\\LIB\\RO\\NEW.TXT", 0x20).error, DosError::access_denied);
    EXPECT_EQ(dos.create("A:\\FREE\\UP\\SUB\\NEW.TXT", 0x20).error, DosError::access_denied);
    EXPECT_EQ(dos.set_attributes("A:\\LIB\\RO", 0x01), DosError::access_denied);
    EXPECT_EQ(dos.set_attributes("A:\\LNK\\SUB", 0x02), DosError::access_denied);
    expect_kept();
    EXPECT_FALSE(a.exists("lib/ro/NEW.TXT"));
    EXPECT_TRUE(a.exists("lib/ro/sub"));
    EXPECT_EQ(dos.change_directory("A:\\LNK\\SUB"), DosError::none) << "changing directory into it stays allowed";
}

TEST_P(ReadOnlyTree, WhatLiesBesideTheRootStaysWritable)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    EXPECT_EQ(dos.set_attributes("A:\\LIB", 0x02), DosError::none) << "a folder above keeps its own attributes";
    EXPECT_EQ(dos.rename("A:\\FREE\\MINE.TXT", "A:\\FREE\\OURS.TXT"), DosError::none);
    EXPECT_EQ(dos.rename("A:\\LNK", "A:\\LINK"), DosError::none) << "a link is renamed, not what it names";
    EXPECT_EQ(dos.remove("A:\\ABS.TXT"), DosError::none) << "a link is removed, not what it names";
    DosResult<uint16_t> created = dos.create("A:\\FREE\\NEW.TXT", 0x20);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(dos.close(created.value), DosError::none);
    expect_kept();
}

// A confined drive's root removed and made again on the host is served
// again: it is protected again too.
TEST_P(ReadOnlyTree, AProtectedDriveRootMadeAgainStaysProtected)
{
    ASSERT_EQ(dos.protect({"B:\\"}), DosError::none);
    ASSERT_EQ(dos.confine_to({"A:\\", "B:\\"}), DosError::none);
    ASSERT_EQ(::rmdir(b.path().c_str()), 0);
    ASSERT_EQ(::mkdir(b.path().c_str(), 0755), 0);
    EXPECT_EQ(dos.create("B:\\NEW.TXT", 0x20).error, DosError::access_denied);
    EXPECT_FALSE(b.exists("NEW.TXT"));
}

// A link swapped between a writable file and a read-only one while requests
// go through it: the file a request opened is the one judged, so the
// read-only file never changes, however the swaps fall.
TEST_P(ReadOnlyTree, ALinkSwappedMeanwhileNeverLetsAChangeThrough)
{
    ASSERT_EQ(::symlink("free/mine.txt", a.at("flip").c_str()), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (unsigned turn = 0; !done; ++turn) {
            std::string next = a.at("flip.next");
            if (::symlink(turn % 2 ? "free/mine.txt" : "lib/ro/keep.txt", next.c_str()) == 0)
                ::rename(next.c_str(), a.at("flip").c_str());
        }
    });
    for (int round = 0; round < 500; ++round) {
        DosResult<uint16_t> opened = round % 2 ? dos.create("A:\\FLIP", 0x20) : dos.open("A:\\FLIP", 2);
        if (opened.ok()) {
            static_cast<void>(dos.write(opened.value, "changed", 7));
            static_cast<void>(dos.close(opened.value));
        }
        static_cast<void>(dos.set_attributes("A:\\FLIP", 0x21));
        static_cast<void>(dos.set_attributes("A:\\FLIP", 0x20));
    }
    done = true;
    swapper.join();
    expect_kept();
}

INSTANTIATE_TEST_SUITE_P(Resolution, ReadOnlyTree, ::testing::Values(ResolveBy::kernel, ResolveBy::walk),
                         [](const ::testing::TestParamInfo<ResolveBy>& info) {
                             return info.param == ResolveBy::kernel ? "Kernel" : "Walk";
                         });

} // namespace

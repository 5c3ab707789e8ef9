// What a close shows of the drives the host changed, with the kernel's
// notices of directory changes and without them (KOB_DIRECTORY_WATCH=off):
// the same listings either way, never older than the close; and SIGUSR1,
// which reads every drive again whatever the notices said.

#include "e2e/fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace e2e {
namespace {

using namespace kob_client;

enum class Watch { on, off };

class DriveWatch : public ServedDrives, public testing::WithParamInterface<Watch> {
protected:
    void start_server()
    {
        a.write("OPEN.TXT", "opened and closed");
        ServerOptions options;
        if (GetParam() == Watch::off)
            options.environment = {{"KOB_DIRECTORY_WATCH", "off"}};
        start(std::move(options));
    }

    // A close on A:, which brings the drives up to date.
    void close_on_a()
    {
        ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, name("OPEN.TXT")).ok());
        ASSERT_TRUE(close_file(line(), 0).ok());
    }

    bool listed(uint8_t drive, const char* dos_name)
    {
        Answer<Found> found = find(line(), drive, FindMode::forward, 0, name(dos_name));
        return found.ok() && found.value.found;
    }
};

TEST_P(DriveWatch, WhatAnotherProgramDidInBsFolderShowsAtTheNextClose)
{
    b.write("GROWS.TXT", "1");
    b.write("GOES.TXT", "gone soon");
    start_server();
    close_on_a();
    b.write("LATER.TXT", "made by another program");
    b.write("GROWS.TXT", "12345");
    ASSERT_EQ(std::remove(b.file("GOES.TXT").c_str()), 0);
    EXPECT_FALSE(listed(1, "LATER.TXT")) << "the snapshot changes only at a close";
    close_on_a();
    EXPECT_TRUE(listed(1, "LATER.TXT"));
    EXPECT_FALSE(listed(1, "GOES.TXT"));
    Answer<EntryInfo> grown = entry_info_get(line(), 1, name("GROWS.TXT"));
    ASSERT_TRUE(grown.ok());
    EXPECT_EQ(grown.value.size, 5u);
    // And again: a drive read once after a change is watched on.
    b.write("LATEST.TXT", "");
    close_on_a();
    EXPECT_TRUE(listed(1, "LATEST.TXT"));
}

TEST_P(DriveWatch, AFileInADirectoryMadeInPlaceOfTheOneServedShows)
{
    ASSERT_EQ(::mkdir(b.file("WORK").c_str(), 0755), 0);
    b.write("WORK/FIRST.TXT", "");
    start_server();
    ASSERT_TRUE(change_dir(line(), 1, "WORK").ok());
    EXPECT_TRUE(listed(1, "FIRST.TXT"));
    close_on_a();
    ASSERT_EQ(std::rename(b.file("WORK").c_str(), b.file("OLD").c_str()), 0);
    ASSERT_EQ(::mkdir(b.file("WORK").c_str(), 0755), 0);
    close_on_a();
    EXPECT_FALSE(listed(1, "FIRST.TXT")) << "B:\\WORK is the new directory";
    b.write("WORK/SECOND.TXT", "");
    b.write("OLD/ELSEWHERE.TXT", "");
    close_on_a();
    EXPECT_TRUE(listed(1, "SECOND.TXT"));
    EXPECT_FALSE(listed(1, "ELSEWHERE.TXT"));
}

TEST_P(DriveWatch, ADrivesFolderRemovedAndMadeAgainShowsWhatItHoldsAtTheNextClose)
{
    b.write("OLD.TXT", "old");
    start_server();
    close_on_a();
    std::filesystem::remove_all(b.path());
    close_on_a();
    EXPECT_FALSE(listed(1, "OLD.TXT"));
    ASSERT_EQ(::mkdir(b.path().c_str(), 0777), 0);
    b.write("BACK.TXT", "back");
    close_on_a();
    EXPECT_TRUE(listed(1, "BACK.TXT"));
    b.write("LATER.TXT", "later");
    close_on_a();
    EXPECT_TRUE(listed(1, "LATER.TXT"));
}

// A write through a shared memory map dates the file without any notice
// to its directory (where the file system dates such writes at all): with
// notices a close keeps the snapshot, without them it reads the new date,
// and SIGUSR1 reads it either way.
TEST_P(DriveWatch, AChangeNoNoticeTellsShowsAtTheNextCloseWithoutNoticesAndAfterSigusr1)
{
    b.write("MAPPED.TXT", "x");
    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, b.file("MAPPED.TXT").c_str(), old_times, 0), 0);
    start_server();
    Answer<EntryInfo> before = entry_info_get(line(), 1, name("MAPPED.TXT"));
    ASSERT_TRUE(before.ok());

    int fd = ::open(b.file("MAPPED.TXT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    *static_cast<char*>(mapped) = 'y';
    ASSERT_EQ(::munmap(mapped, 1), 0);
    ::close(fd);
    struct stat status {};
    ASSERT_EQ(::stat(b.file("MAPPED.TXT").c_str(), &status), 0);
    if (status.st_mtim.tv_sec == old_times[1].tv_sec)
        GTEST_SKIP() << "this file system does not date a write through a map";

    close_on_a();
    Answer<EntryInfo> after_close = entry_info_get(line(), 1, name("MAPPED.TXT"));
    ASSERT_TRUE(after_close.ok());
    if (GetParam() == Watch::off)
        EXPECT_NE(after_close.value.date, before.value.date) << "without notices every close reads every drive";
    else if (after_close.value.date != before.value.date)
        GTEST_SKIP() << "the kernel told of the write: nothing is left for SIGUSR1 to show";

    ASSERT_EQ(::kill(server->pid(), SIGUSR1), 0);
    Answer<EntryInfo> after_signal = entry_info_get(line(), 1, name("MAPPED.TXT"));
    ASSERT_TRUE(after_signal.ok());
    EXPECT_NE(after_signal.value.date, before.value.date);
}

INSTANTIATE_TEST_SUITE_P(Notices, DriveWatch, testing::Values(Watch::on, Watch::off),
                         [](const testing::TestParamInfo<Watch>& info) {
                             return info.param == Watch::on ? "Watched" : "ReadEveryTime";
                         });

} // namespace
} // namespace e2e

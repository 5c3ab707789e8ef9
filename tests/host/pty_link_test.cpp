// A fixed name for the server's pseudo-terminal (--line=pty:PATH): the link
// is made only where PATH is free or a stale link of a server, and goes
// with the line.

#include "platform/host/line_address.h"
#include "platform/host/pty_line.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

std::string link_target(const std::string& path)
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

TEST(PtyLink, ThePathLeadsToTheSlaveWhileTheLineLivesAndGoesWithIt)
{
    TempDir scratch;
    std::string path = scratch.file("line");
    Failure failure;
    OpenedLine opened = open_line("pty:" + path, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    EXPECT_EQ(opened.announce, path) << "the name clients are to use";
    auto* pty = static_cast<PtyLine*>(opened.line.get());
    EXPECT_EQ(link_target(path), pty->slave_path());
    // A client that opens the link reaches the slave.
    int client = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(::isatty(client));
    ::close(client);
    opened.line.reset();
    EXPECT_FALSE(scratch.exists("line")) << "removed with the line";
}

TEST(PtyLink, APathThatIsTakenIsRefusedAndLeftAsItWas)
{
    TempDir scratch;
    scratch.write("file", "mine");
    scratch.make_dir("folder");
    ASSERT_EQ(::symlink("/etc/hostname", scratch.file("elsewhere").c_str()), 0);
    Failure failure;
    OpenedLine live = open_line("pty:" + scratch.file("live"), LineOptions{}, failure);
    ASSERT_TRUE(live.line) << failure_message(failure);
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"file", "exists and is no link a server left"},
        {"folder", "exists and is no link a server left"},
        {"elsewhere", "exists and is no link a server left"},
        {"live", "is the line of a server that still runs"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string target = link_target(scratch.file(test.name));
        OpenedLine opened = open_line("pty:" + scratch.file(test.name), LineOptions{}, failure);
        EXPECT_FALSE(opened.line);
        EXPECT_NE(failure_message(failure).find(test.reason), std::string::npos) << failure_message(failure);
        EXPECT_TRUE(scratch.exists(test.name));
        EXPECT_EQ(link_target(scratch.file(test.name)), target) << "never replaced";
    }
    EXPECT_EQ(read_whole_file(scratch.file("file")), "mine");
}

// A server that was killed leaves its link: to a slave that is gone, or to
// one whose number another terminal has been given since, which is newer
// than the link; that terminal is never opened (its server would take the
// open for a client).
TEST(PtyLink, AStaleLinkOfAServerIsTakenOver)
{
    TempDir scratch;
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0); // as a server holds it
    ASSERT_EQ(::symlink(name, scratch.file("reused").c_str()), 0);
    const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}}; // made in 2000, for a slave of then
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch.file("reused").c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::symlink("/dev/pts/999999", scratch.file("gone").c_str()), 0);
    for (const char* stale : {"reused", "gone"}) {
        SCOPED_TRACE(stale);
        Failure failure;
        OpenedLine opened = open_line(std::string("pty:") + scratch.file(stale), LineOptions{}, failure);
        ASSERT_TRUE(opened.line) << failure_message(failure);
        EXPECT_EQ(link_target(scratch.file(stale)), static_cast<PtyLine*>(opened.line.get())->slave_path());
    }
    ::close(slave);
    ::close(master);
}

// A link that someone else put in the place of ours is theirs.
TEST(PtyLink, ALinkReplacedMeanwhileIsLeftAlone)
{
    TempDir scratch;
    std::string path = scratch.file("line");
    Failure failure;
    OpenedLine opened = open_line("pty:" + path, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/pts/424242", path.c_str()), 0);
    opened.line.reset();
    EXPECT_EQ(link_target(path), "/dev/pts/424242");
}
} // namespace

namespace {
// A relative PATH is the one in the directory kob started in, even once
// the process is elsewhere.
TEST(PtyLink, ARelativePathIsTheOneWhereTheServerStarted)
{
    TempDir scratch;
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    Failure failure;
    OpenedLine opened = open_line("pty:line", LineOptions{}, failure);
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    EXPECT_EQ(opened.announce, scratch.file("line"));
    EXPECT_TRUE(scratch.exists("line"));
    opened.line.reset();
    EXPECT_FALSE(scratch.exists("line"));
    ASSERT_EQ(::chdir(before), 0);
}
} // namespace

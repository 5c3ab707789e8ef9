// UUCP lock files in a temporary lock directory: what a lock file's bytes
// say, which locks keep a device out, and what is left after release.

#include "platform/host/uucp_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

namespace {

// The PID is right-aligned in ten columns with a newline after it, so 4242 comes out as six
// spaces, the digits and "\n". That makes 11 characters and the closing zero, which fit in the 16
// bytes.
std::string pid_text(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The int's bytes in the host's own order, with no newline; the length is passed because the bytes
// may include zeros.
std::string binary_pid(int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); }

// A PID that no process has: a child that has ended and been reaped.
pid_t gone_pid()
{
    pid_t child = ::fork();
    // _Exit skips exit handlers and the flushing of stdio, so the child does not print the
    // parent's buffered test output a second time.
    if (child == 0)
        std::_Exit(0);
    // Until waitpid reaps it, the ended child is a zombie that still holds its PID, and the number
    // would not count as gone.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(UucpLockPid, ReadsTheFormsLockFilesAreWrittenIn)
{
    struct Case {
        std::string bytes;
        bool has_pid;
        pid_t pid;
    } cases[] = {
        {"      4242\n", true, 4242},         // minicom, C-Kermit: ten characters and a newline
        {"4242\n", true, 4242},               // digits alone
        {"4242", true, 4242},                 // four digits are text, not a binary int
        {binary_pid(4242), true, 4242},       // older uucp: the int itself
        {binary_pid(0x0936), true, 0x0936},   // its bytes "6\t\0\0" read as digits and blanks
        {binary_pid(0x2030), true, 0x2030},   // "0 \0\0"
        {"  4242  \n\n", true, 4242},
        {"", false, 0},
        {"\n", false, 0},
        {"         0\n", false, 0},           // no process has PID 0
        {"12 34\n", false, 0},                // two numbers
        {"4242x\n", false, 0},
        {"99999999999\n", false, 0},          // no PID is that long
        {binary_pid(-5), false, 0},
        {std::string("\0\0\0\0", 4), false, 0},
    };
    for (const Case& c : cases) {
        pid_t pid = 0;
        EXPECT_EQ(uucp_lock_pid(c.bytes.data(), c.bytes.size(), pid), c.has_pid) << '"' << c.bytes << '"';
        if (c.has_pid) {
            EXPECT_EQ(pid, c.pid) << '"' << c.bytes << '"';
        }
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty directory of
// its own and no lock can leak from one to the next.
class UucpLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kob-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory = name;
        device = directory + "/ttyUSB0"; // the lock's name comes from the path alone
        // An empty regular file stands in for the device. The temporary stream closes it at the
        // end of the statement.
        ASSERT_TRUE(std::ofstream(device).good());
        lock_file = directory + "/LCK..ttyUSB0";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    void write_lock(const std::string& name, const std::string& bytes) const
    {
        // Opening truncates a file that is already there, and the temporary stream is flushed and
        // closed before the function returns, so a time set afterwards is not overwritten by a
        // late write.
        std::ofstream(directory + "/" + name, std::ios::binary) << bytes;
    }
    std::string read_lock() const
    {
        // A missing file reads as an empty string, the same as an empty lock; lock_exists() tells
        // the two apart.
        std::ifstream in(lock_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool lock_exists() const { return ::access(lock_file.c_str(), F_OK) == 0; }
    // Only the lock files are left: nothing of the taking stays behind.
    size_t entries() const { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory), {})); }

    std::string directory, device, lock_file;
};

TEST_F(UucpLockTest, ALiveHolderKeepsTheDeviceOutAndAStaleOrOwnLockIsTakenOver)
{
    struct Case {
        const char* what;
        std::string bytes; // of the lock found; "-" for none
        time_t age_s;
        UucpLock::Outcome outcome;
    } cases[] = {
        {"no lock", "-", 0, UucpLock::Outcome::taken},
        {"a live holder (init)", pid_text(1), 0, UucpLock::Outcome::held},
        {"a live holder, binary", binary_pid(1), 0, UucpLock::Outcome::held},
        {"a live holder, unpadded", "1\n", 0, UucpLock::Outcome::held},
        {"a holder that is gone", pid_text(gone_pid()), 0, UucpLock::Outcome::taken},
        {"a holder that is gone, binary", binary_pid(gone_pid()), 0, UucpLock::Outcome::taken},
        {"this process, from before", pid_text(::getpid()), 0, UucpLock::Outcome::taken},
        {"no PID, just made: being written", "", 0, UucpLock::Outcome::held},
        {"no PID, an hour old", "garbage", 3600, UucpLock::Outcome::taken},
    };
    for (const Case& c : cases) {
        ::unlink(lock_file.c_str());
        if (c.bytes != "-") {
            write_lock("LCK..ttyUSB0", c.bytes);
            timespec times[2] = {{std::time(nullptr) - c.age_s, 0}, {std::time(nullptr) - c.age_s, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, lock_file.c_str(), times, 0), 0);
        }
        {
            UucpLock lock;
            UucpLock::Taking taking = lock.take(device, directory);
            ASSERT_EQ(taking.outcome, c.outcome) << c.what << ": " << taking.lock_file;
            EXPECT_EQ(entries(), 2u) << c.what; // the device and the lock
            if (c.outcome == UucpLock::Outcome::taken) {
                EXPECT_EQ(lock.path(), lock_file);
                EXPECT_EQ(read_lock(), pid_text(::getpid())) << c.what;
            } else {
                EXPECT_EQ(taking.lock_file, lock_file) << c.what;
                EXPECT_EQ(taking.holder, c.bytes.empty() ? 0 : 1) << c.what << ": being written, or init";
                EXPECT_EQ(read_lock(), c.bytes) << c.what << ": a lock held is left as it was";
            }
        }
        EXPECT_EQ(lock_exists(), c.outcome == UucpLock::Outcome::held) << c.what << ": after release";
    }
}

TEST_F(UucpLockTest, ReleaseLeavesALockThatAnotherProgramTookOver)
{
    UucpLock lock;
    ASSERT_EQ(lock.take(device, directory).outcome, UucpLock::Outcome::taken);
    write_lock("LCK..ttyUSB0", pid_text(1)); // removed and taken by another, as a stale one would be
    lock.release();
    EXPECT_EQ(read_lock(), pid_text(1));
}

// Another program that takes over the same stale lock at the same time:
// it acts after this one read the lock and judged it stale, before this
// one takes it away (the pause). A fresh lock it made stays, and names it.
std::function<void(const std::string&)> peer_move;
void run_peer_move(const std::string& lock_path)
{
    if (peer_move)
        std::exchange(peer_move, nullptr)(lock_path); // once: the peer races one round
}

// A program of its own (minicom taking the lock as it does: its PID in a
// file of its own, renamed over the stale lock), started before and told
// to go when this one pauses; it stays alive, holding the lock, until the
// test ends it.
class DelayedPeer {
public:
    explicit DelayedPeer(const std::string& directory)
    {
        int go[2], done[2];
        if (::pipe(go) != 0 || ::pipe(done) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char byte;
            if (::read(go[0], &byte, 1) != 1)
                std::_Exit(1);
            std::string own = directory + "/LTMP.peer";
            std::ofstream(own, std::ios::binary) << pid_text(::getpid());
            std::rename(own.c_str(), (directory + "/LCK..ttyUSB0").c_str());
            if (::write(done[1], "d", 1) != 1)
                std::_Exit(1);
            ::pause();
            std::_Exit(0);
        }
        ::close(go[0]);
        ::close(done[1]);
        go_ = go[1];
        done_ = done[0];
    }
    ~DelayedPeer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(go_);
        ::close(done_);
    }
    DelayedPeer(const DelayedPeer&) = delete;
    DelayedPeer& operator=(const DelayedPeer&) = delete;

    pid_t pid() const { return pid_; }
    // Lets it take the lock, and waits until it has.
    bool take_now() const
    {
        char byte;
        return ::write(go_, "g", 1) == 1 && ::read(done_, &byte, 1) == 1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1, done_ = -1;
};

TEST_F(UucpLockTest, AStaleLockTakenOverByAnotherProgramMeanwhileIsLeftToIt)
{
    uucp_lock_pause_before_takeover(run_peer_move);
    DelayedPeer peer(directory);
    ASSERT_GT(peer.pid(), 0);
    pid_t gone = gone_pid();
    struct Case {
        const char* what;
        std::function<void(const std::string&)> move;
        UucpLock::Outcome outcome;
        std::string left; // the lock file's bytes after the take; "ours" for this process's
    } cases[] = {
        {"a fresh lock of a program that stays", [&](const std::string&) { ASSERT_TRUE(peer.take_now()); },
         UucpLock::Outcome::held, pid_text(peer.pid())},
        {"written again in place by a live holder",
         [&](const std::string& path) { std::ofstream(path, std::ios::binary) << pid_text(1); },
         UucpLock::Outcome::held, pid_text(1)},
        {"replaced by another stale lock",
         [&](const std::string& path) {
             std::string other = path + ".other";
             std::ofstream(other, std::ios::binary) << binary_pid(gone);
             std::rename(other.c_str(), path.c_str());
         },
         UucpLock::Outcome::taken, "ours"},
        {"removed by its other taker", [&](const std::string& path) { ::unlink(path.c_str()); },
         UucpLock::Outcome::taken, "ours"},
    };
    for (Case& c : cases) {
        write_lock("LCK..ttyUSB0", pid_text(gone));
        peer_move = c.move;
        UucpLock lock;
        UucpLock::Taking taking = lock.take(device, directory);
        EXPECT_EQ(taking.outcome, c.outcome) << c.what << ": " << taking.lock_file;
        EXPECT_EQ(peer_move, nullptr) << c.what << ": the peer never moved";
        EXPECT_EQ(read_lock(), c.left == "ours" ? pid_text(::getpid()) : c.left) << c.what;
        EXPECT_EQ(entries(), 2u) << c.what << ": nothing of the taking stays behind";
        if (c.outcome == UucpLock::Outcome::held) {
            EXPECT_EQ(taking.holder, std::stoi(c.left)) << c.what;
        }
    }
    uucp_lock_pause_before_takeover(nullptr);
}

TEST_F(UucpLockTest, ALinkIsLockedUnderItsDevicesNameAndALockUnderItsOwnNameIsHonoured)
{
    std::string link = directory + "/by-id-adapter";
    ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
    {
        UucpLock lock;
        ASSERT_EQ(lock.take(link, directory).outcome, UucpLock::Outcome::taken);
        EXPECT_EQ(lock.path(), lock_file);
    }
    write_lock("LCK..by-id-adapter", pid_text(1)); // minicom -D /dev/serial/by-id/...
    UucpLock lock;
    UucpLock::Taking taking = lock.take(link, directory);
    EXPECT_EQ(taking.outcome, UucpLock::Outcome::held);
    EXPECT_EQ(taking.lock_file, directory + "/LCK..by-id-adapter");
    EXPECT_FALSE(lock_exists());
}

TEST_F(UucpLockTest, ADirectoryThatCannotBeWrittenIsSaidAndNothingIsTaken)
{
    UucpLock lock;
    UucpLock::Taking taking = lock.take(device, directory + "/missing");
    EXPECT_EQ(taking.outcome, UucpLock::Outcome::not_writable);
    EXPECT_EQ(taking.error, -ENOENT);
    EXPECT_FALSE(lock.taken());
}

TEST(UucpLockDirectory, IsTheEnvironmentsWhenSetElseTheSystems)
{
    const char* given = std::getenv("KOB_LOCK_DIR");
    // Copied before setenv, which may invalidate the string getenv returned; afterwards the
    // pointer is only tested for null.
    std::string saved = given ? given : "";
    ::setenv("KOB_LOCK_DIR", "/somewhere/locks", 1);
    EXPECT_EQ(uucp_lock_directory(), "/somewhere/locks");
    ::unsetenv("KOB_LOCK_DIR");
    // Which of the two directories is returned depends on the machine, so either passes.
    std::string system = uucp_lock_directory();
    EXPECT_TRUE(system == "/run/lock" || system == "/var/lock") << system;
    if (given)
        ::setenv("KOB_LOCK_DIR", saved.c_str(), 1);
}

} // namespace

// kob started in the background of an interactive shell: it must run and
// serve without touching the shell's terminal or reading its keys, and once
// the shell brings it to the foreground (fg, which continues it with
// SIGCONT) it puts its raw mode in place and takes keys again.
//
// The shell is bash -i on a pseudo-terminal of the test's own, as a person
// at a terminal has it; bash runs without line editing, so the terminal is
// cooked exactly while the shell holds it. Every wait is bounded only so
// that a broken server fails the test rather than hangs it.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "support/shell_quote.h"
#include "support/wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

namespace e2e {
namespace {
using namespace kob_client;

constexpr char shell_path[] = "/bin/bash";
constexpr int patience_ms = 10000;

// An interactive shell on a pseudo-terminal: the test types at its master
// and reads what the terminal shows.
class ShellOnTerminal {
public:
    explicit ShellOnTerminal(const std::string& home)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        std::string slave_path = ::ptsname(master);
        pid = ::fork();
        if (pid == 0) {
            // A session of its own whose controlling terminal is the slave,
            // so that the shell runs job control on it.
            ::setsid();
            int slave = ::open(slave_path.c_str(), O_RDWR);
            if (slave < 0)
                ::_exit(126);
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(slave, fd);
            ::close_range(3, ~0U, 0);
            ::setenv("PS1", "$ ", 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("TERM", "dumb", 1);
            ::setenv("LC_ALL", "C", 1);
            // Where the server then starts: a directory DOS can name.
            if (::chdir(home.c_str()) != 0)
                ::_exit(126);
            ::execl(shell_path, shell_path, "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        terminal = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); // to read its settings
    }
    ~ShellOnTerminal()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (terminal >= 0)
            ::close(terminal);
        if (master >= 0)
            ::close(master);
    }

    bool running() const { return pid > 0 && terminal >= 0; }

    void type(const std::string& keys) const
    {
        ssize_t ignored = ::write(master, keys.data(), keys.size());
        (void)ignored;
    }

    // Reads what the terminal shows until `found` holds (bounded).
    template <typename Found>
    bool read_until(Found found)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
        while (!found(shown)) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return false;
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, left) <= 0)
                continue;
            char chunk[512];
            ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            shown.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }
    bool read_until_text(const std::string& text, size_t from)
    {
        return read_until([&](const std::string& all) { return all.find(text, from) != std::string::npos; });
    }

    bool cooked() const
    {
        termios settings{};
        return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ICANON);
    }
    // Waits until the terminal's canonical mode is `wanted`.
    bool wait_until_cooked_is(bool wanted) const
    {
        return test_support::wait_until(patience_ms, [&] { return cooked() == wanted; });
    }

    int master = -1;
    int terminal = -1;
    pid_t pid = -1;
    std::string shown;
};

char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The client's end of the server's pseudo-terminal, raw.
int open_client_line(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (fd >= 0 && ::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

TEST(Background, StartedInTheBackgroundOfAShellItServesAndAfterFgItTakesKeysInRawMode)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    const char* binary = std::getenv("KOB_BINARY");
    if (!binary || !*binary)
        GTEST_SKIP() << "no kob binary: set KOB_BINARY";
    if (::access(shell_path, X_OK) != 0)
        GTEST_SKIP() << "no " << shell_path;
    TempDir home, served;
    ShellOnTerminal shell(home.path());
    ASSERT_TRUE(shell.running());
    ASSERT_TRUE(shell.read_until_text("$ ", 0)) << shell.shown;
    ASSERT_TRUE(shell.cooked());

    std::string errors = home.file("kob.err");
    // Every word the test puts in is quoted: the paths may hold blanks,
    // quotes and Japanese.
    shell.type(shell_quoted(binary) + " 'A:\\' " + shell_quoted("--mount=A:" + served.path()) + " --line=pty 2>" +
               shell_quoted(errors) + " & echo PID=$!\n");
    std::smatch line_match, pid_match;
    const std::regex line_pattern(" Line = (/dev/pts/[0-9]+)"), pid_pattern("PID=([0-9]+)");
    ASSERT_TRUE(shell.read_until([&](const std::string& all) {
        return std::regex_search(all, line_match, line_pattern) && std::regex_search(all, pid_match, pid_pattern) &&
               all.find(" C|") != std::string::npos;
    })) << shell.shown;
    const std::string line_path = line_match[1];
    const pid_t kob = std::stoi(pid_match[1]);

    // In the background it serves, and it has left the shell's terminal as
    // it was.
    ClientLine client{open_client_line(line_path), patience_ms};
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(create_file(client, 0, 0, 0x20, name("BACK.TXT")).ok());
    ASSERT_TRUE(write_file(client, 0, bytes("served from the background")).ok());
    ASSERT_TRUE(close_file(client, 0).ok());
    ::close(client.fd);
    EXPECT_EQ(served.read("BACK.TXT"), bytes("served from the background"));
    EXPECT_NE(process_state(kob), 'T') << "the terminal stopped the server";
    EXPECT_TRUE(shell.cooked()) << "the server changed the terminal from the background";

    // In the foreground it takes the terminal raw and reads its keys: "q"
    // without a line end ends it.
    size_t before_fg = shell.shown.size();
    shell.type("fg\n");
    ASSERT_TRUE(shell.wait_until_cooked_is(false)) << "no raw mode after fg\n" << shell.shown;
    shell.type("q");
    ASSERT_TRUE(shell.read_until_text("--- Exit ---", before_fg)) << shell.shown;
    ASSERT_TRUE(shell.read_until_text("$ ", shell.shown.find("--- Exit ---", before_fg))) << shell.shown;
    EXPECT_TRUE(shell.cooked()) << "the server left the terminal raw";

    std::ifstream error_file(errors);
    std::string events((std::istreambuf_iterator<char>(error_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(events.find("client opened " + line_path), std::string::npos) << events;
    shell.type("exit\n");
}

} // namespace
} // namespace e2e

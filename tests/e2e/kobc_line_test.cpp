// kobc's line as a user sets it up once: a fixed name for the server's
// pseudo-terminal (kob --line=pty:PATH, KOBC_LINE=PATH), one kobc at a time
// on a terminal, and the settings of the configuration file and the
// environment under those of the command line.

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "platform/dos/dos_names.h"
#include "support/wait_until.h"

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

namespace e2e {
namespace {

class KobcLine : public ServedDrives {
protected:
    TempDir scratch;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }
};

// A terminal of the test's own, with nobody answering on it: kobc waits
// there for an answer until its timeout, holding the line.
struct SilentTerminal {
    int master = -1, slave = -1;
    std::string path;
    SilentTerminal()
    {
        char name[128] = "";
        termios slow{};
        cfmakeraw(&slow);
        cfsetspeed(&slow, B300); // a speed kobc is never told to use
        if (::openpty(&master, &slave, name, &slow, nullptr) == 0)
            path = name;
    }
    ~SilentTerminal()
    {
        ::close(slave);
        ::close(master);
    }
    // The speed kobc set, once it has set one; 0 before.
    speed_t speed_set() const
    {
        termios now{};
        if (::tcgetattr(slave, &now) != 0 || cfgetospeed(&now) == B300)
            return 0;
        return cfgetospeed(&now);
    }
};

TEST_F(KobcLine, AFixedNameOutlastsTheServerAndAStaleOneIsTakenOver)
{
    // A name as a user gives it: a blank and Japanese (UTF-8 here, code
    // page 932 on the console).
    std::string link = scratch.file("kob line \xe6\x97\xa5\xe6\x9c\xac");
    start({.host_options = {"--line=pty:" + link}});
    ASSERT_FALSE(HasFatalFailure());
    a.write("HELLO.TXT", "hello");
    std::string console_path;
    ASSERT_TRUE(host_name_to_dos(link, console_path)); // "日本" is 93 FA 96 7B there
    EXPECT_NE(console_path.find("/kob line \x93\xfa\x96\x7b"), std::string::npos);
    EXPECT_NE(server->console().find(" Line = " + console_path + "\n"), std::string::npos) << server->console();
    KobcRun listed = run_kobc(scratch, {"ls", "A:"}, {.environment = {{"KOBC_LINE", link}}});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("HELLO.TXT"), std::string::npos) << listed.out;
    EXPECT_EQ(server->stop(), 0);
    server.reset();
    struct stat status {};
    EXPECT_NE(::lstat(link.c_str(), &status), 0) << "the link goes with the server";

    // A server that is killed leaves its link; the next one takes it over.
    start({.host_options = {"--line=pty:" + link}});
    ASSERT_FALSE(HasFatalFailure());
    ::kill(server->pid(), SIGKILL);
    EXPECT_EQ(server->wait_for_exit(), 128 + SIGKILL);
    server.reset();
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    // The kernel lets the killed server's terminal go a moment after its
    // end (its release is deferred): until then the link still leads to it.
    // Then its number is free, or another terminal's, made after the link.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_TRUE(test_support::wait_until(10000, [&] {
        struct stat slave {};
        if (::stat(target, &slave) != 0)
            return true;
        const timespec &made = slave.st_ctim, &linked = status.st_mtim;
        return made.tv_sec > linked.tv_sec || (made.tv_sec == linked.tv_sec && made.tv_nsec > linked.tv_nsec);
    })) << target << " stays after its server was killed";
    // The link leads nowhere that is the server's now: kobc does not use it.
    KobcRun stale = run_kobc(scratch, {"--line=" + link, "ls", "A:"});
    EXPECT_EQ(stale.status, 3) << describe(stale);
    EXPECT_NE(stale.err.find("the link was left behind"), std::string::npos) << stale.err;
    start({.host_options = {"--line=pty:" + link}});
    ASSERT_FALSE(HasFatalFailure());
    listed = run_kobc(scratch, {"--line=" + link, "ls", "A:"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("HELLO.TXT"), std::string::npos) << listed.out;

    // A signal that ends the server at once still takes the link along.
    ::kill(server->pid(), SIGUSR2);
    EXPECT_EQ(server->wait_for_exit(), 128 + SIGUSR2);
    server.reset();
    EXPECT_NE(::lstat(link.c_str(), &status), 0) << "removed on a fatal signal too";
}

// The second kobc is refused before it changes a setting of the terminal,
// and the first goes on undisturbed.
TEST_F(KobcLine, ASecondKobcOnALineIsToldAnotherIsUsingIt)
{
    SilentTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    TempDir second_scratch;
    KobcRun second;
    speed_t speed_before_second = 0;
    speed_t speed_after_second = 0;
    KobcRun first = run_kobc(scratch, {"--line=" + terminal.path, "--speed=2400", "--timeout=30", "df", "A:"},
                             {.while_running = [&](pid_t pid) {
                                  // The lock is taken before the settings change.
                                  speed_before_second = terminal.speed_set();
                                  if (speed_before_second == 0)
                                      return false;
                                  second = run_kobc(second_scratch,
                                                    {"--line=" + terminal.path, "--speed=9600", "df", "A:"});
                                  speed_after_second = terminal.speed_set();
                                  ::kill(pid, SIGKILL); // a stop would wait for the answer first
                                  return true;
                              }});
    EXPECT_EQ(first.status, 128 + SIGKILL) << describe(first);
    EXPECT_EQ(second.status, 3) << describe(second);
    EXPECT_EQ(second.err, "kobc: another kobc is using " + terminal.path +
                              " (one kobc at a time on a line: try again when it ends)\n");
    EXPECT_EQ(speed_before_second, B2400);
    EXPECT_EQ(speed_after_second, B2400) << "the second kobc left the first one's settings alone";
}

// The configuration file sets what is typed every time; the environment
// wins over it, the command line over both.
TEST_F(KobcLine, TheCommandLineWinsOverTheEnvironmentWhichWinsOverTheFile)
{
    SilentTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    TempDir config;
    config.make_dir("kob");
    config.write("kob/kobc.conf", "# kobc's settings\n\nline = " + terminal.path +
                                      "\n  speed=2400  \ntimeout = 0.2\nflow = none\n");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> options;
        speed_t speed;
    } cases[] = {
        {"the file alone", {}, {}, B2400},
        {"KOBC_SPEED over the file", {{"KOBC_SPEED", "4800"}}, {}, B4800},
        {"--speed over both", {{"KOBC_SPEED", "4800"}}, {"--speed=9600"}, B9600},
        {"KOBC_LINE over the file's line", {{"KOBC_LINE", terminal.path}}, {}, B2400},
    };
    for (Case& test : cases) {
        SCOPED_TRACE(test.what);
        test.environment.push_back({"XDG_CONFIG_HOME", config.path()});
        std::vector<std::string> arguments = test.options;
        arguments.insert(arguments.end(), {"df", "A:"});
        speed_t seen = 0;
        KobcRun run = run_kobc(scratch, arguments, {.environment = test.environment, .while_running = [&](pid_t) {
                                                        seen = terminal.speed_set();
                                                        return seen != 0;
                                                    }});
        // Nobody answers: the file's timeout of 0.2 s ends it.
        EXPECT_EQ(run.status, 3) << describe(run);
        EXPECT_NE(run.err.find("no answer"), std::string::npos) << run.err;
        EXPECT_EQ(seen, test.speed);
        termios now{};
        ASSERT_EQ(::tcgetattr(terminal.slave, &now), 0);
        cfsetspeed(&now, B300);
        ASSERT_EQ(::tcsetattr(terminal.slave, TCSANOW, &now), 0); // for the next case to see kobc's
    }
}

TEST_F(KobcLine, ABadSettingNamesWhereItStandsAndIsABadCommandLine)
{
    TempDir config;
    config.make_dir("kob");
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string message;
    } cases[] = {
        {"speed = 1234\n", {}, config.file("kob/kobc.conf") + ":1: speed = 1234: the server's speeds are 75,"},
        {"# fine\nflow = xon\n", {}, config.file("kob/kobc.conf") + ":2: flow = xon: the flow control is rts or none"},
        {"colour = blue\n", {}, config.file("kob/kobc.conf") + ":1: 'colour = blue' is no setting"},
        {"", {{"KOBC_SPEED", "fast"}}, "KOBC_SPEED=fast: the server's speeds are 75,"},
    };
    for (Case& test : cases) {
        SCOPED_TRACE(test.file);
        config.write("kob/kobc.conf", test.file);
        test.environment.push_back({"XDG_CONFIG_HOME", config.path()});
        KobcRun run = run_kobc(scratch, {"--line=tcp:1", "df", "A:"}, {.environment = test.environment});
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_EQ(run.err.rfind("kobc: " + test.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("usage:"), std::string::npos) << "the command line was right";
        KobcRun help = run_kobc(scratch, {"--help"}, {.environment = test.environment});
        EXPECT_EQ(help.status, 0) << describe(help);
    }
}

} // namespace
} // namespace e2e

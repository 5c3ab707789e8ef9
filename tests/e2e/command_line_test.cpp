// The start of the real server: the banner, the echoes of the options in
// command-line order, the quit hint and the drive mapping, the usage text,
// the ways to end it and the line that cannot be opened.

#include "e2e/fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

// Runs the server as a separate process with chosen arguments and judges it from outside, by its
// console bytes, its standard error, its exit status and the settings of its keyboard terminal.
// Cases that serve go through start and talk over line(); cases that end before any listing build
// a Server directly and wait for its exit. Console checks are exact, so banner and quit_hint below
// are shared by the expectations and must match byte for byte. Where only new output matters, a
// case notes console_size() before it acts and compares console_from() afterwards.
const std::string banner = "\n Wexlin 'KOB' for PC-9801 series\n  Ver1.0\n";
const std::string quit_hint = "\n  --- [Q] \x82\xc5\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb7 ---\n";

class CommandLine : public ServedDrives {
protected:
    // Sets nothing but the arguments, so the directories and the wait for the listing stay at the
    // fixture's defaults.
    void start_with(std::vector<std::string> arguments)
    {
        ServerOptions options;
        options.arguments = std::move(arguments);
        start(std::move(options));
    }
    // The third directory shows as D:, not C:, so a case that serves all three must expect this
    // gap in the letters.
    std::string listing() const { return drive_listing("A:\\", "B:\\", "D:\\"); }
};

TEST_F(CommandLine, EchoesEverySettingInCommandLineOrder)
{
    // Each value shows one parsing rule. 19200x is read up to the x, while 1000 and an empty rate
    // are unknown. The -P values lose their lowest bit: 4Fh gives 4Eh, 07h gives 06h. -A keeps the
    // low byte, so 133h becomes 33h. -F is decimal, and 0, 257, -1 and 300 are echoed as typed,
    // not wrapped to a byte.
    start_with({"-B19200x", "-B1000", "-B", "-b9600", "-P4F", "-P7", "-pFF", "-A133", "-F0", "-F257", "-F-1", "-F300",
                "-F10"});
    // Comparing the whole console also proves that a repeated option is echoed each time and that
    // the echoes stand between the banner and the quit hint.
    EXPECT_EQ(server->console(), banner +
                                     " Baud = 19200\n"
                                     " [ Unknown Baud ] 1000\n"
                                     " [ Unknown Baud ] \n"
                                     " Baud = 9600\n"
                                     " Com parameter = 4E\n"
                                     " Com parameter = 06\n"
                                     " Com parameter = FE\n"
                                     " Find attribute = 33\n"
                                     " [ Unknown Max File ] 0\n"
                                     " [ Unknown Max File ] 257\n"
                                     " [ Unknown Max File ] -1\n"
                                     " [ Unknown Max File ] 300\n"
                                     " Max File = 10\n" +
                                     quit_hint + listing());
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(CommandLine, NoOptionsEchoNothing)
{
    start_with({});
    EXPECT_EQ(server->console(), banner + quit_hint + listing());
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(CommandLine, AFourthDirectoryAndUnknownOptionsAreSilentOnTheConsole)
{
    start_with({"C:\\", "-X", "-9", "-", "-?"});
    EXPECT_EQ(server->console(), banner + quit_hint + listing());
    EXPECT_EQ(server->stop(), 0);
    // Standard error, which the console never shows, names each unknown
    // option once, and the fourth directory.
    for (const char* option : {"-X", "-9", "- ", "-?"})
        EXPECT_NE(server->errors().find(std::string("unknown option ") + option), std::string::npos) << option;
    EXPECT_NE(server->errors().find("kob: C:\\ skipped: three directories at most"), std::string::npos)
        << server->errors();
}

TEST_F(CommandLine, ASlashArgumentIsADirectoryNotAnOption)
{
    ServerOptions options;
    // Two directories leave the third place free; with three, the slash argument would be skipped
    // as a fourth and its path never tried.
    options.directories = {a.path(), b.path()};
    options.arguments = {"/B9600"};
    start(std::move(options));
    std::string console = server->console();
    EXPECT_NE(console.find(" [ Unknown path ] '/B9600'\n" + quit_hint), std::string::npos) << console;
    EXPECT_EQ(console.find("Baud"), std::string::npos);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(CommandLine, FindAttributeAndMaxFilesAfterTheDirectoriesStillCount)
{
    a.write("ONE.TXT", "1");
    a.write("TWO.TXT", "2");
    a.make_dir("SUB");
    // 21h is 20h plus 01h and lacks the directory bit 10h, which the default 33h has.
    start_with({"-F1", "-A21"}); // no directory bit: SUB is not listed
    PackedName every = raw_name("???????????");
    auto first = kob_client::find(line(), 0, 0x80, 0, every);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value.index, 0);
    // Going past the last entry is a successful request with found false, so ok() and found are
    // checked apart.
    auto second = kob_client::find(line(), 0, 0x80, 1, every);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.value.found) << "max files 1 lists one entry";
    auto sub = kob_client::find(line(), 0, 0x80, 0, name("SUB"));
    ASSERT_TRUE(sub.ok());
    EXPECT_FALSE(sub.value.found) << "the find attribute leaves the directory out";
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(CommandLine, MarksOffFromTheFirstRequestEvenAfterTheDirectories)
{
    start_with({"-M"});
    // Taken after the start, so the banner and listing do not count. With marks on, a refused
    // close would print a C and an exclamation mark; here the console must stay empty although the
    // client still gets the refusal.
    size_t before = console_size();
    auto reply = kob_client::close_file(line(), 5);
    EXPECT_EQ(reply.error, ClientError::refused);
    EXPECT_EQ(console_from(before), "");
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(CommandLine, UsageAloneEndsWithStatusOneAndNeverOpensTheLine)
{
    ServerOptions options;
    options.arguments = {"-?"};
    // A line that cannot be opened makes the order visible: had the server tried it before the
    // usage, the console would hold the Error text that is ruled out below.
    options.host_options = {"--line=/nonexistent/line"};
    // This run ends without a listing, so there is nothing for the start to wait for.
    options.wait_for_listing = false;
    Server usage(std::move(options));
    EXPECT_EQ(usage.wait_for_exit(), 1);
    std::string console = usage.console();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(console.rfind(banner + "\n Usage: KOB [directory [directory [directory]]] [-option]\n", 0), 0u)
        << console;
    EXPECT_NE(console.find("\t-M: \x83R\x83}\x83\x93\x83h\x83}\x81[\x83N\x82\xcc\x95\x5c\x8e\xa6\x82\xf0\x97}\x90\xa7\n"),
              std::string::npos);
    EXPECT_EQ(console.find("Error"), std::string::npos);
    EXPECT_EQ(usage.errors(), "");
}

TEST_F(CommandLine, UsageWithHostOptionsBesideItIsStillTheUsage)
{
    ServerOptions options;
    options.arguments = {"/?"};
    options.wait_for_listing = false;
    Server usage(std::move(options)); // the harness adds --line and nothing else here
    EXPECT_EQ(usage.wait_for_exit(), 1);
    EXPECT_NE(usage.console().find(" Usage: KOB"), std::string::npos);
}

TEST_F(CommandLine, ALineThatCannotBeOpenedSaysWhichAndWhy)
{
    // --line=VALUE and --line VALUE are one option.
    for (std::vector<std::string> line : {std::vector<std::string>{"--line=/nonexistent/line"},
                                          std::vector<std::string>{"--line", "/nonexistent/line"}}) {
        ServerOptions options;
        options.host_options = line;
        options.wait_for_listing = false;
        Server failing(std::move(options));
        EXPECT_EQ(failing.wait_for_exit(), 1);
        EXPECT_EQ(failing.console(), banner + " Error: Can't initialize RS-232C port\n");
        // One line that names the line and the cause; the line was named,
        // so no second line tells the user to name one.
        std::string errors = failing.errors();
        // Only the prefix is fixed, since the cause after the colon is the system's own wording.
        EXPECT_EQ(errors.rfind("kob: cannot open the line /nonexistent/line: ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

TEST_F(CommandLine, EndsOnQAndOnLowerCaseQWithTheExitLine)
{
    for (const char* key : {"Q", "q"}) {
        start_with({});
        // Noted before the key is sent; taken later, the count could already include part of the
        // exit text.
        size_t before = console_size();
        server->type(key);
        EXPECT_EQ(server->wait_for_exit(), 0) << key;
        EXPECT_EQ(console_from(before), "@\n  --- Exit ---\n") << key;
    }
}

TEST_F(CommandLine, EndsInOrderOnTerminationSignals)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        start_with({});
        ::kill(server->pid(), signal);
        EXPECT_EQ(server->wait_for_exit(), 0) << signal;
        std::string console = server->console();
        // The exit line with both its newlines is 16 bytes long, so this compares the very end of
        // the console.
        EXPECT_EQ(console.substr(console.size() - 16), "\n  --- Exit ---\n") << signal;
    }
}

// Reads the keyboard terminal's whole settings through its path.
termios keyboard_settings(const Server& server)
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    int fd = ::open(server.keyboard_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    return settings;
}

// The local flags of the keyboard terminal that raw mode turns off.
tcflag_t keyboard_local_flags(const Server& server) { return keyboard_settings(server).c_lflag & (ISIG | ICANON | ECHO); }

TEST_F(CommandLine, EveryWayOutPutsTheKeyboardTerminalBackAsItWas)
{
    const tcflag_t cooked = ISIG | ICANON | ECHO;
    // The byte 03h is what Ctrl-C sends. With ISIG off the terminal raises no SIGINT for it, so
    // the server has to read it as a key.
    for (const char* way : {"q", "Q", "\x03", "SIGTERM"}) {
        start({.keyboard = Keyboard::terminal});
        EXPECT_EQ(keyboard_local_flags(*server), 0u) << way << ": Ctrl-C must reach the key poll while serving";
        size_t before = console_size();
        // Wrapped in a std::string because comparing two char pointers would compare addresses,
        // not text.
        if (std::string(way) == "SIGTERM")
            ::kill(server->pid(), SIGTERM);
        else
            server->type(way);
        EXPECT_EQ(server->wait_for_exit(), 0) << way;
        EXPECT_EQ(console_from(before), "@\n  --- Exit ---\n") << way;
        EXPECT_EQ(keyboard_local_flags(*server), cooked) << way;
    }
}

TEST_F(CommandLine, ASignalThatEndsTheServerPutsTheKeyboardTerminalBackAndEndsItWithThatSignal)
{
    rlimit no_core{0, 0}; // the faults below are sent, not real: no core files
    // Resource limits pass to child processes, so this must come before the first start in the
    // loop.
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    // A sanitizer's crash report would end a sanitized server with its own
    // status: the sent faults are to end it as they do a plain build.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Options already in the environment are kept in front and the overrides are appended after a
    // colon.
    std::string no_reports = std::string(sanitizer ? sanitizer : "") +
                             ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    for (int signal : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR2, SIGALRM, SIGRTMIN + 2}) {
        start({.environment = {{"ASAN_OPTIONS", no_reports}}, .keyboard = Keyboard::terminal});
        ASSERT_EQ(keyboard_local_flags(*server), 0u) << signal << ": the keyboard is raw while serving";
        ::kill(server->pid(), signal);
        // The expected status is 128 plus the signal number, so SIGSEGV, 11 on Linux, gives 139.
        // SIGTERM, SIGINT and SIGHUP are the orderly ends and give 0 instead.
        EXPECT_EQ(server->wait_for_exit(), 128 + signal) << strsignal(signal);
        termios before = server->keyboard_at_start();
        termios after = keyboard_settings(*server);
        EXPECT_EQ(after.c_iflag, before.c_iflag) << strsignal(signal);
        EXPECT_EQ(after.c_oflag, before.c_oflag) << strsignal(signal);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << strsignal(signal);
        EXPECT_EQ(after.c_cflag, before.c_cflag) << strsignal(signal);
        // Built from a range, the strings hold all NCCS control characters, zero bytes included; a
        // C string would stop at the first zero.
        EXPECT_EQ(std::string(after.c_cc, after.c_cc + NCCS), std::string(before.c_cc, before.c_cc + NCCS))
            << strsignal(signal);
        // Comes last in the round, since the terminal's path and its starting settings are both
        // asked of this server object.
        server.reset();
    }
}

TEST_F(CommandLine, TheQuitHintShowsInUtf8InAUtf8AndInTheCLocale)
{
    for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
        ServerOptions options;
        // LC_ALL overrides the other locale variables, so the settings of the machine running the
        // test cannot change the result.
        options.environment = {{"LC_ALL", locale}};
        options.host_options = {"--console=locale"};
        start(std::move(options));
        EXPECT_NE(server->console().find("\n  --- [Q] \xe3\x81\xa7\xe7\xb5\x82\xe4\xba\x86\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99 ---\n"),
                  std::string::npos)
            << locale << ": " << server->console();
        EXPECT_EQ(server->stop(), 0);
    }
}

} // namespace
} // namespace e2e

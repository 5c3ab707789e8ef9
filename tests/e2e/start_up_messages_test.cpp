// What kob says on standard error as it starts, and the status it ends
// with where it cannot start: the help for -h, a line it cannot open (a
// busy TCP port, a device another program holds), a directory argument
// beyond the third, and drives no argument names.

#include "e2e/fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>

namespace e2e {
namespace {

const std::string banner = "\n Wexlin 'KOB' for PC-9801 series\n  Ver1.0\n";
const std::string port_error = " Error: Can't initialize RS-232C port\n";

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A loopback TCP port that a listener of the test's own holds.
struct BusyPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    BusyPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~BusyPort() { ::close(fd); }
};

// A terminal another program holds: a pty slave under the test's lock.
struct HeldDevice {
    int master = -1, slave = -1;
    std::string path;
    HeldDevice()
    {
        char name[128] = "";
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0 && ::flock(slave, LOCK_EX | LOCK_NB) == 0)
            path = name;
    }
    ~HeldDevice()
    {
        ::close(slave);
        ::close(master);
    }
};

struct StartUp {
    const char* what;
    std::function<ServerOptions(const std::vector<std::string>& folders)> options;
    int status;                             // -1: it serves, and ends on q with 0
    std::vector<std::string> error_starts;  // each a line of standard error starts so, in this order
    bool console_is_port_error = false;
    bool console_is_empty = false; // ended before the banner: no line was opened
};

class StartUpMessages : public testing::Test {
protected:
    TempDir a, b, c, d;
    std::vector<std::string> folders() const { return {a.path(), b.path(), c.path(), d.path()}; }
};

TEST_F(StartUpMessages, EachStartUpSaysWhatHappenedWithItsStatus)
{
    BusyPort busy;
    ASSERT_GT(busy.port, 0);
    HeldDevice held;
    ASSERT_FALSE(held.path.empty());
    const std::string busy_line = "tcp:" + std::to_string(busy.port);
    const std::vector<StartUp> table = {
        {"a busy TCP port",
         [&](const auto&) { return ServerOptions{.host_options = {"--line=" + busy_line}, .wait_for_listing = false}; },
         1,
         {"kob: cannot open the line " + busy_line + ": TCP port " + std::to_string(busy.port) +
          " is in use: another program listens on 127.0.0.1:" + std::to_string(busy.port)},
         true},
        {"a device another program holds",
         [&](const auto&) { return ServerOptions{.host_options = {"--line=" + held.path}, .wait_for_listing = false}; },
         1, {"kob: cannot open the line " + held.path + ": in use"}, true},
        // A service's options (--console=none, --log): the system's own
        // " [ Unknown Baud ]" goes nowhere, standard error says it.
        {"a speed and a file count the system does not take, without a console",
         [](const auto& dirs) {
             return ServerOptions{.directories = {dirs[0], dirs[1], dirs[2]},
                                  .arguments = {"-B1234", "-F999", "-b9600"},
                                  .host_options = {"--console=none", "--log"},
                                  .wait_for_listing = false};
         },
         -1, {"kob: -B1234: no such speed, the line keeps the one before", "kob: -F999: the most files a listing holds"}},
        {"a fixed name for the pseudo-terminal that is taken",
         [&](const auto&) {
             return ServerOptions{.host_options = {"--line=pty:" + a.path()}, .wait_for_listing = false};
         },
         1, {"kob: cannot open the line pty:" + a.path() + ": " + a.path() + " exists and is no link a server left"},
         true},
        {"four directories",
         [](const auto& dirs) {
             return ServerOptions{.directories = {dirs[0], dirs[1], dirs[2]}, .arguments = {dirs[3]}};
         },
         -1, {"kob: " + d.path() + " skipped: three directories at most"}},
        {"one directory: B: and C: serve the start folder",
         [](const auto& dirs) { return ServerOptions{.directories = {dirs[0]}}; }, -1,
         {"kob: drive B: serves the start folder ", "kob: drive C: serves the start folder "}},
        // Our own options never serve more than they name.
        {"a mount of a directory that is not there",
         [&](const auto&) {
             return ServerOptions{.arguments = {"A:\\"}, .host_options = {"--mount=A:" + a.file("gone")},
                                  .wait_for_listing = false};
         },
         1, {"kob: --mount=A:" + a.file("gone") + " names no directory (No such file or directory): nothing is served"},
         false, true},
        {"a mount of a file",
         [&](const auto&) {
             a.write("file", "x");
             return ServerOptions{.arguments = {"A:\\"}, .host_options = {"--mount=A:" + a.file("file")},
                                  .wait_for_listing = false};
         },
         1, {"kob: --mount=A:" + a.file("file") + " names no directory (not a directory): nothing is served"}, false,
         true},
        {"a read-only drive whose directory is not there",
         [&](const auto& dirs) {
             return ServerOptions{.directories = {dirs[0]}, .mount_directories = false,
                                  .arguments = {b.file("gone")}, .host_options = {"--read-only=BC"},
                                  .wait_for_listing = false};
         },
         1,
         {"kob: " + b.file("gone") + " names no directory; drive B: serves ",
          "kob: --read-only=BC: the directory argument of drive B: names no directory: nothing is served"},
         false, true},
        // A directory argument that names nothing is what DOS makes of it:
        // the drive serves the start folder, and standard error says so.
        {"a directory argument that is not there",
         [&](const auto& dirs) {
             return ServerOptions{.directories = {dirs[0]}, .mount_directories = false, .arguments = {b.file("gone")}};
         },
         -1, {"kob: " + b.file("gone") + " names no directory; drive B: serves ", "kob: drive C: serves the start folder "}},
        {"three directories: nothing to say", [](const auto& dirs) {
             return ServerOptions{.directories = {dirs[0], dirs[1], dirs[2]}};
         },
         -1, {}},
    };
    for (const StartUp& row : table) {
        Server server(row.options(folders()));
        if (row.status < 0) {
            EXPECT_TRUE(server.started()) << row.what << "\n" << server.errors();
        }
        int status = row.status < 0 ? server.stop() : server.wait_for_exit();
        EXPECT_EQ(status, row.status < 0 ? 0 : row.status) << row.what << "\n" << server.errors();
        std::vector<std::string> errors = lines_of(server.errors());
        // The line events ("kob: <time> opened /dev/pts/3") are not start-up notes.
        const std::regex event("kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d .*");
        std::erase_if(errors, [&](const std::string& text) { return std::regex_match(text, event); });
        ASSERT_EQ(errors.size(), row.error_starts.size()) << row.what << "\n" << server.errors();
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(row.error_starts[i], 0), 0u) << row.what << ": " << errors[i];
        if (row.console_is_port_error) {
            EXPECT_EQ(server.console(), banner + port_error) << row.what;
        }
        if (row.console_is_empty) {
            EXPECT_EQ(server.console(), "") << row.what;
        }
    }
}

TEST_F(StartUpMessages, DashHPrintsTheHelpOfDashDashHelpAndOpensNoLine)
{
    ServerOptions help{.arguments = {"-h"}, .host_options = {"--line=/nonexistent/line"}, .wait_for_listing = false};
    Server dash_h(help);
    EXPECT_EQ(dash_h.wait_for_exit(), 0);
    help.arguments = {"--help"};
    Server dash_dash_help(help);
    EXPECT_EQ(dash_dash_help.wait_for_exit(), 0);
    EXPECT_EQ(dash_h.console(), dash_dash_help.console());
    EXPECT_NE(dash_h.console().find("--line=pty"), std::string::npos) << dash_h.console();
    EXPECT_EQ(dash_h.errors(), "");
}

// An option getopt knows by a shortened name takes its value from the next
// argument as the full name does: "--lin pty" is --line=pty, so --version
// after it is an option, not the line.
TEST_F(StartUpMessages, AShortenedHostOptionTakesTheNextArgumentAsItsValue)
{
    Server version({.host_options = {"--lin", "/nonexistent/line", "--version"}, .wait_for_listing = false});
    EXPECT_EQ(version.wait_for_exit(), 0) << version.errors();
    EXPECT_EQ(version.console().rfind("kob ", 0), 0u) << version.console();
    EXPECT_EQ(version.errors(), "");
}

} // namespace
} // namespace e2e

// The end-to-end harness: temporary directories, a small file system, and
// the real server on a pseudo-terminal.

#include "e2e/harness.h"

#include "support/wait_until.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Starts the server as a child process on a raw pseudo-terminal and gives the client the master
// end as its line. The constructor sets up terminals, arguments, environment and output files,
// then forks and waits for the listing; a step that fails returns early with started_ still false.
// The child's output goes to files in work_ that console() and errors() read again whole at each
// call, so the waits simply poll them. Once the end of the process is recorded in exited_ and
// status_, later calls answer from there and do not wait for the pid again.
extern char** environ;

namespace e2e {

namespace {
// The loops that use these letters stop at the array's size, so directories past the third are
// ignored.
constexpr char drive_letters[] = {'A', 'B', 'D'};

using test_support::sleep_a_little;
using test_support::wait_until;

// Opens a pseudo-terminal pair, both ends raw: nothing is echoed or
// translated before the server sets the line up itself.
bool open_pty(int& master, int& slave, std::string& slave_path)
{
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return false;
    const char* name = ::ptsname(master);
    if (!name)
        return false;
    slave_path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return false;
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    return true;
}

// A static object, so the signal is ignored before main runs; a write to a closed keyboard pipe
// then returns an error.
struct IgnoreSigpipe {
    IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe; // a server that ended must not end the test when it is typed at
} // namespace

// --- Server ------------------------------------------------------------------

Server::Server(ServerOptions options) : options_(std::move(options))
{
    line_.timeout_ms = options_.timeout_ms;
    const char* binary = std::getenv("KOB_BINARY");
    // The checks run in this order, so no terminal is opened without a binary and a work
    // directory. Descriptors go straight into members, and the destructor closes them even when
    // set-up stops here.
    if (!binary || work_.path().empty() || !open_pty(master_, slave_, line_path_))
        return;
    line_.fd = master_;

    // The keyboard: a pipe, or a terminal whose master the harness types on.
    int keyboard_child = -1;
    if (options_.keyboard == Keyboard::pipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        keyboard_child = ends[0];
        // While this end stays open, the server reads no end of file on its standard input.
        keys_ = ends[1];
    } else {
        int keyboard_slave = -1;
        if (!open_pty(keys_, keyboard_slave, keyboard_path_))
            return;
        // Cooked, as a terminal is when a program starts: the server itself
        // must make Ctrl-C reach it as a key.
        termios settings{};
        ::tcgetattr(keyboard_slave, &settings);
        // The settings are read back after they are set, so keyboard_at_start_ holds what the
        // terminal really took.
        settings.c_lflag |= ISIG | ICANON | ECHO;
        ::tcsetattr(keyboard_slave, TCSANOW, &settings);
        ::tcgetattr(keyboard_slave, &keyboard_at_start_);
        keyboard_child = keyboard_slave;
    }

    std::vector<std::string> arguments = {binary};
    for (size_t i = 0; i < options_.directories.size() && i < std::size(drive_letters); ++i)
        arguments.push_back(options_.mount_directories ? std::string(1, drive_letters[i]) + ":\\"
                                                         : options_.directories[i]);
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
    arguments.push_back("--line=" + line_path_);
    for (size_t i = 0; options_.mount_directories && i < options_.directories.size() && i < std::size(drive_letters); ++i)
        arguments.push_back(std::string("--mount=") + drive_letters[i] + ":" + options_.directories[i]);
    arguments.insert(arguments.end(), options_.host_options.begin(), options_.host_options.end());
    // The console's exact Shift-JIS bytes, unless the test asks for the locale's.
    bool console_given = false;
    for (const std::string& option : options_.host_options)
        console_given = console_given || option.rfind("--console=", 0) == 0;
    if (!console_given)
        arguments.push_back("--console=cp932");

    std::vector<std::string> environment;
    auto given = [&](const std::string& name) {
        return std::any_of(options_.environment.begin(), options_.environment.end(),
                           [&](const auto& pair) { return pair.first == name; });
    };
    // Inherited locale variables are dropped, and so are names the test sets itself, so that no
    // name stands twice in the environment.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (name == "LC_ALL" || name == "LANG" || name.rfind("LC_", 0) == 0 || given(name))
            continue;
        environment.push_back(text);
    }
    // LC_ALL overrides LANG and the other LC_ variables, so this one entry settles the locale.
    if (!given("LC_ALL"))
        environment.push_back("LC_ALL=C");
    if (!given("LANG"))
        environment.push_back("LANG=C");
    // The device's lock file in a directory of this server's own: a server
    // killed by a test leaves no stale lock that a reused PID would hold.
    if (!given("KOB_LOCK_DIR")) {
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const std::string& entry) { return entry.rfind("KOB_LOCK_DIR=", 0) == 0; }),
                          environment.end());
        environment.push_back("KOB_LOCK_DIR=" + work_.path());
    }
    for (const auto& [name, value] : options_.environment)
        environment.push_back(name + "=" + value);

    // argv and envp point into the strings of the two vectors, which must not change from here
    // until execve. Building them before the fork spares the child any allocation.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string output_path = work_.file("stdout");
    std::string error_path = work_.file("stderr");
    int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    int error = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (output < 0 || error < 0)
        return;

    pid_ = ::fork();
    if (pid_ == 0) {
        // The child: its own session, so that the keyboard terminal (when
        // there is one) is its controlling terminal and the line never is.
        ::setsid();
        // Only a session leader can take a controlling terminal, so this must follow setsid.
        if (options_.keyboard == Keyboard::terminal)
            ::ioctl(keyboard_child, TIOCSCTTY, 0);
        ::dup2(keyboard_child, 0);
        ::dup2(output, 1);
        ::dup2(error, 2);
        ::close_range(3, ~0U, 0);
        // Set in the child, so the test process keeps its own limit. It covers the stdout and
        // stderr files too, since the server writes them itself.
        if (options_.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options_.file_size_limit), static_cast<rlim_t>(options_.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // An ignored signal stays ignored across execve, so the default is put back for the
        // server.
        std::signal(SIGPIPE, SIG_DFL);
        // The binary is started after this change of directory, so KOB_BINARY must be an absolute
        // path. _exit skips the exit handlers and buffers copied from the test process.
        if (::chdir("/") != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(keyboard_child);
    ::close(output);
    ::close(error);
    if (pid_ < 0)
        return;

    if (!options_.wait_for_listing) {
        started_ = true;
        return;
    }
    // The listing ends with the line of drive C: " C|...\n".
    started_ = wait_until(options_.timeout_ms, [&] {
        // The search for the closing newline starts at at + 1, past the newline that begins the
        // match, so a half-written last line does not count. A server that ends stops the wait
        // early, and the second exited() turns that into a failure.
        std::string text = console();
        size_t at = text.find("\n C|");
        if (at != std::string::npos && text.find('\n', at + 1) != std::string::npos)
            return true;
        return exited();
    }) && !exited();
}

Server::~Server()
{
    // Must come before the keyboard is closed, because stop() types on it.
    if (pid_ > 0 && !exited_)
        stop();
    if (keys_ >= 0)
        ::close(keys_);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

void Server::type(std::string_view keys) const
{
    if (keys_ < 0)
        return;
    // A failed write is ignored; whether the server ended is decided by the wait that follows.
    ssize_t ignored = ::write(keys_, keys.data(), keys.size());
    (void)ignored;
}

std::string Server::console() const { return read_whole_file(work_.file("stdout")); }

std::string Server::errors() const { return read_whole_file(work_.file("stderr")); }

// Pass the console's size taken before an action as `from` to match only what is printed after it.
bool Server::wait_for_console(std::string_view text, size_t from) const
{
    return wait_until(options_.timeout_ms, [&] {
        std::string whole = console();
        return whole.size() >= from && whole.find(text, from) != std::string::npos;
    });
}

bool Server::wait_for_errors(std::string_view text, size_t from) const
{
    return wait_until(options_.timeout_ms, [&] {
        std::string whole = errors();
        return whole.size() >= from && whole.find(text, from) != std::string::npos;
    });
}

bool Server::collect(int wait_ms)
{
    if (exited_)
        return true;
    if (pid_ <= 0)
        return false;
    return wait_until(wait_ms, [&] {
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got != pid_)
            return false;
        exited_ = true;
        // Death by a signal becomes 128 plus its number, as in a shell: SIGABRT (6) gives 134,
        // which can't be mistaken for a good end.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    });
}

bool Server::exited() { return collect(0); }

int Server::wait_for_exit()
{
    if (collect(options_.timeout_ms))
        return status_;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // This wait blocks, which is fine after SIGKILL, and leaves no zombie. Its status is
        // dropped because -1 stands for a killed server.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = -1;
    }
    return -1;
}

int Server::stop()
{
    // After a recorded exit nothing is typed, so a second stop() just returns the stored status.
    if (!exited_)
        type("q");
    return wait_for_exit();
}

std::string drive_listing(const std::string& a, const std::string& b, const std::string& c)
{
    return " A|" + a + "\n B|" + b + "\n C|" + c + "\n";
}

} // namespace e2e

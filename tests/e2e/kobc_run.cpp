/*
 * Starts a kobc process for a test and collects its exit status, standard output and standard
 * error. The run forks with output redirected to scratch files, or with standard error on a
 * pseudo-terminal, then polls the child until it exits or passes the time limit. Terminal text is
 * gathered during that polling, while file output is read once the child has been reaped.
 */
#include "e2e/kobc_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace e2e {
namespace {

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_all(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Takes only what is ready now: poll with a zero timeout keeps read from blocking the caller's
// loop.
void drain_into(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) <= 0 || !(wait.revents & POLLIN))
            return;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        text.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

std::string kobc_binary()
{
    // An empty variable counts as unset. This path is returned unchecked, whereas the one beside
    // the server must exist.
    if (const char* path = std::getenv("KOBC_BINARY"); path && *path)
        return path;
    if (const char* server = std::getenv("KOB_BINARY"); server && *server) {
        std::filesystem::path beside = std::filesystem::path(server).parent_path() / "kobc";
        if (std::filesystem::exists(beside))
            return beside.string();
    }
    return "";
}

// Runs kobc with `arguments`; its standard output and error come back whole.
std::string line_shown_by(const Server& server)
{
    std::string console = server.console();
    size_t at = console.find(" Line = ");
    if (at == std::string::npos)
        return "";
    // 8 is the length of " Line = ". Without a newline the count becomes huge and substr stops at
    // the end of the text.
    return console.substr(at + 8, console.find('\n', at) - at - 8);
}

KobcRun run_kobc(const TempDir& scratch, const std::vector<std::string>& arguments, const RunOptions& options)
{
    KobcRun run;
    std::string binary = kobc_binary();
    // The names are fixed, so two runs at once in one scratch directory would overwrite each
    // other's output.
    std::string out_path = scratch.file(".kobc-out"), err_path = scratch.file(".kobc-err");
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int terminal_master = -1, terminal_slave = -1;
    if (options.error_on_terminal) {
        terminal_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(terminal_master);
        ::unlockpt(terminal_master);
        terminal_slave = ::open(::ptsname(terminal_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into argv_text, which must stay unchanged until execv.
    for (std::string& text : argv_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::string directory = options.directory.empty() ? scratch.path() : options.directory;

    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(options.error_on_terminal ? terminal_slave : err, 2);
        ::close_range(3, ~0U, 0);
        ::setenv("LC_ALL", "C", 1);
        ::unsetenv("KOBC_LINE");
        ::unsetenv("KOBC_SPEED");
        // No configuration file of the user's: a test that wants one names it.
        ::setenv("XDG_CONFIG_HOME", "/nonexistent/kobc-test-config", 1);
        // Applied after the defaults above, so a test's LC_ALL=C.UTF-8 replaces C.
        for (const auto& [name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        // An ignored signal stays ignored across exec, so the default is restored here.
        std::signal(SIGPIPE, SIG_DFL);
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (terminal_slave >= 0)
        ::close(terminal_slave);

    std::string terminal_text;
    bool watching = static_cast<bool>(options.while_running);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_limit_ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A child ended by SIGKILL (9) gives 137.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            // run.status keeps its initial -1, which tells a timeout from a kill by someone else.
            break;
        }
        if (watching && options.while_running(pid))
            watching = false;
        // Emptied on each pass, since a full terminal buffer would block kobc's writes.
        if (terminal_master >= 0)
            drain_into(terminal_master, terminal_text);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.out = read_all(out_path);
    if (terminal_master >= 0) {
        // Catches what kobc wrote between the last pass and its exit.
        drain_into(terminal_master, terminal_text);
        ::close(terminal_master);
        run.err = terminal_text;
    } else {
        run.err = read_all(err_path);
    }
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return run;
}

} // namespace e2e

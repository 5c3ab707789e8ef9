// The bash completion of kob and kobc as a person meets it: a real
// interactive bash on a pseudo-terminal, bash-completion and our files
// loaded, keys typed (Tab, or readline's possible-completions), the line
// read back. Skipped where bash or bash-completion is not installed
// (scripts/install-deps installs both).

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "support/shell_quote.h"
#include "support/wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

constexpr char bash_completion[] = "/usr/share/bash-completion/bash_completion";
constexpr int answer_limit_ms = 30000; // only so that a hung bash fails the test
constexpr char prompt[] = "kob-test$ ";

std::string directory_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// bash -i on a pseudo-terminal of its own, with the completion loaded.
class InteractiveBash {
public:
    InteractiveBash(const TempDir& home, const std::vector<std::pair<std::string, std::string>>& environment)
    {
        std::string completions = std::string(KOB_SOURCE_DIR) + "/dist/completion/";
        // C-x C-l writes the line between marks; the rest keeps readline's
        // output plain: one candidate a line, never a question or a pager.
        home.write(".inputrc", "set enable-bracketed-paste off\n"
                               "set completion-display-width 0\n"
                               "set completion-query-items 0\n"
                               "set page-completions off\n"
                               "set bell-style none\n"
                               "\"\\e?\": possible-completions\n");
        home.write(".bashrc", "source " + std::string(bash_completion) + "\n" +
                                  "source '" + completions + "kob.bash'\nsource '" + completions + "kobc.bash'\n" +
                                  "PS1='" + prompt + "'\n"
                                  "show_line() { printf '\\n<<LINE:%s>>\\n' \"$READLINE_LINE\"; }\n"
                                  "bind -x '\"\\C-x\\C-l\": show_line'\n"
                                  "echo '<<READY>>'\n");
        std::string path = directory_of(kobc_binary()) + ":" + directory_of(std::getenv("KOB_BINARY")) + ":" +
                           std::getenv("PATH");
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250; // no line wraps
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::setenv("HOME", home.path().c_str(), 1);
            ::setenv("INPUTRC", home.file(".inputrc").c_str(), 1);
            ::setenv("TERM", "dumb", 1);
            ::setenv("PATH", path.c_str(), 1);
            ::setenv("LC_ALL", "C", 1);
            ::unsetenv("KOBC_LINE");
            ::setenv("XDG_CONFIG_HOME", "/nonexistent/kobc-test-config", 1);
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            if (::chdir(home.path().c_str()) != 0)
                ::_exit(126);
            ::execl("/bin/bash", "bash", "--noprofile", "--rcfile", home.file(".bashrc").c_str(), "-i", nullptr);
            ::_exit(127);
        }
        ready_ = pid_ > 0 && wait_for("<<READY>>\r\n") && wait_for(prompt);
    }
    ~InteractiveBash()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    bool ready() const { return ready_; }

    // The line after `typed` and `keys`, as readline holds it.
    std::string line_after(const std::string& typed, const std::string& keys = "\t")
    {
        std::string shown = answer(typed + keys);
        size_t mark = shown.rfind("<<LINE:");
        size_t end = shown.rfind(">>");
        return mark == std::string::npos || end < mark ? "(no line: " + shown + ")" : shown.substr(mark + 7, end - mark - 7);
    }

    // What readline lists as the completions of `typed`, sorted.
    std::vector<std::string> candidates(const std::string& typed)
    {
        std::string shown = answer(typed + "\x1b?");
        std::vector<std::string> listed;
        std::istringstream lines(shown);
        std::string line;
        bool after_echo = false;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("<<LINE:", 0) == 0 || (after_echo && line.rfind(prompt, 0) == 0))
                break;
            if (!after_echo) {
                after_echo = true; // the typed text, echoed
                continue;
            }
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty())
                listed.push_back(line);
        }
        std::sort(listed.begin(), listed.end());
        return listed;
    }

private:
    // Types `keys`, then C-x C-l, and answers what bash wrote until the line
    // was shown; the line is cleared for the next question.
    std::string answer(const std::string& keys)
    {
        output_.clear();
        std::string all = keys + "\x18\x0c";
        if (::write(master_, all.data(), all.size()) != static_cast<ssize_t>(all.size()))
            return "(write failed)";
        wait_for(">>\r\n");
        std::string shown = output_;
        // C-a C-k clears the line, and its empty show marks the end of what
        // this question made bash write.
        output_.clear();
        if (::write(master_, "\x01\x0b\x18\x0c", 4) == 4)
            wait_for("<<LINE:>>\r\n");
        output_.clear();
        return shown;
    }

    bool wait_for(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_limit_ms);
        size_t from = 0;
        for (;;) {
            size_t at = output_.find(text, from);
            if (at != std::string::npos)
                return true;
            from = output_.size() > text.size() ? output_.size() - text.size() : 0;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait = {master_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            output_.append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool ready_ = false;
    std::string output_;
};

bool completion_installed() { return ::access(bash_completion, R_OK) == 0 && ::access("/bin/bash", X_OK) == 0; }

class Completion : public ServedDrives {
protected:
    TempDir home;

    void SetUp() override
    {
        if (!completion_installed())
            GTEST_SKIP() << "no bash-completion here (scripts/install-deps installs it)";
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }

    std::unique_ptr<InteractiveBash> bash(std::vector<std::pair<std::string, std::string>> environment = {})
    {
        auto shell = std::make_unique<InteractiveBash>(home, environment);
        EXPECT_TRUE(shell->ready());
        return shell;
    }

    // The server on a pseudo-terminal, with a folder and two files on A:.
    std::string start_server()
    {
        a.make_dir("GAMES");
        a.write("GAMES/RACE.BAS", "10 PRINT");
        a.write("GAMES/ROCKET.BAS", "10 PRINT");
        a.write("README.TXT", "read me");
        start({.host_options = {"--line=pty:" + home.file("line")}});
        return home.file("line");
    }
};

using Names = std::vector<std::string>;

TEST_F(Completion, DriveNamesComeFromTheServerWhenTheLineIsNamed)
{
    std::string line = start_server();
    ASSERT_FALSE(HasFatalFailure());
    // A busy machine may take more than the one second a person gets.
    auto shell = bash({{"KOBC_LINE", line}, {"KOBC_COMPLETION_TIMEOUT", "15"}});
    ASSERT_TRUE(shell->ready());
    struct Case {
        const char* typed;
        const char* line;
    } cases[] = {
        {"kobc get A:R", "kobc get A:README.TXT "},
        {"kobc get a:r", "kobc get a:README.TXT "},
        {"kobc get A:G", "kobc get A:GAMES/"},
        {"kobc ls A:GAMES/RA", "kobc ls A:GAMES/RACE.BAS "},
        {"kobc get A:GAMES/RO", "kobc get A:GAMES/ROCKET.BAS "},
        {"kobc get A:GAMES/R", "kobc get A:GAMES/R"}, // two names: the common part only
        {"kobc ls A:NOTHERE/", "kobc ls A:NOTHERE/"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(shell->line_after(test.typed), test.line) << test.typed;
    EXPECT_EQ(shell->candidates("kobc get A:"), (Names{"GAMES/", "README.TXT"}));
    EXPECT_EQ(shell->candidates("kobc ls A:GAMES/"), (Names{"GAMES/RACE.BAS", "GAMES/ROCKET.BAS"}));
}

TEST_F(Completion, TheLineOnTheCommandLineIsTheOneAsked)
{
    std::string line = start_server();
    ASSERT_FALSE(HasFatalFailure());
    auto shell = bash({{"KOBC_COMPLETION_TIMEOUT", "15"}});
    ASSERT_TRUE(shell->ready());
    // Typed as a user would: quoted, whatever the path holds.
    std::string quoted = shell_quoted(line);
    EXPECT_EQ(shell->line_after("kobc --line=" + quoted + " get A:RE"), "kobc --line=" + quoted + " get A:README.TXT ");
    EXPECT_EQ(shell->line_after("kobc --line " + quoted + " -q ls A:GA"), "kobc --line " + quoted + " -q ls A:GAMES/");
    EXPECT_EQ(shell->line_after("kobc get A:RE --line=" + quoted, std::string(8 + quoted.size(), '\x02') + "\t"),
              "kobc get A:README.TXT --line=" + quoted)
        << "a --line after the word counts too";
}

// Without a line named nothing is asked, and a drive is never doubled.
TEST_F(Completion, WithoutALineDrivesCompleteAndNothingIsAsked)
{
    auto shell = bash();
    ASSERT_TRUE(shell->ready());
    struct Case {
        const char* typed;
        const char* line;
    } cases[] = {
        {"kobc get A:", "kobc get A:"},
        {"kobc ls B:", "kobc ls B:"},
        {"kobc ls b", "kobc ls B:"},
        {"kobc df C", "kobc df C:"},
        {"kobc g", "kobc get "},
        {"kobc --quiet mi", "kobc --quiet mirror "},
        {"kobc --speed=192", "kobc --speed=19200 "},
        {"kobc --line=tc", "kobc --line=tcp:"},
        {"kob --console=n", "kob --console=none "},
        {"kob -B192", "kob -B19200 "},
        {"kob --line=p", "kob --line=pty"},
        {"kob --line=tcp:", "kob --line=tcp:"},
        {"kob --se", "kob --send"},
        {"kob --send-o", "kob --send-only "},
        {"kob --mount=A:/et", "kob --mount=A:/etc/"},
        {"kob --read-only=A", "kob --read-only=A"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(shell->line_after(test.typed), test.line) << test.typed;
    EXPECT_EQ(shell->candidates("kob --se"), (Names{"--send-binary=", "--send-only", "--send-pace=", "--send="}));
    EXPECT_EQ(shell->candidates("kobc attr A:X.TXT +"), (Names{"+a", "+h", "+r", "+s"}));
}

// A line with no server on it costs the completion its short timeout, and
// the word stays as it was.
TEST_F(Completion, ALineWithoutAServerEndsTheQuestionSoon)
{
    int master = -1, slave = -1;
    char name[128] = "";
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto shell = bash({{"KOBC_LINE", name}});
    ASSERT_TRUE(shell->ready());
    EXPECT_EQ(shell->line_after("kobc get A:R"), "kobc get A:R");
    ::close(slave);
    ::close(master);
}

// The options the programs' --help names, each offered.
std::vector<std::string> long_options_in(const std::string& text)
{
    std::vector<std::string> found;
    std::regex option("--[a-z][a-z-]*=?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

TEST_F(Completion, EveryOptionTheHelpNamesIsOffered)
{
    auto shell = bash();
    ASSERT_TRUE(shell->ready());
    TempDir scratch;
    KobcRun kobc_help = run_kobc(scratch, {"--help"});
    // Every option is mirror's or kobc's own, but ls's.
    std::vector<std::string> offered = shell->candidates("kobc mirror x --");
    for (const std::string& one : shell->candidates("kobc ls --"))
        offered.push_back(one);
    for (std::string option : long_options_in(kobc_help.out)) {
        if (option == "--line=" || option == "--text=")
            continue; // in the help as the value's form, offered with the value
        if (option.back() == '=')
            option.pop_back();
        bool found = std::any_of(offered.begin(), offered.end(),
                                 [&](const std::string& one) { return one == option || one == option + "="; });
        EXPECT_TRUE(found) << "kobc " << option;
    }
    std::string kob_help;
    {
        std::string command = shell_quoted(std::getenv("KOB_BINARY")) + " --help";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            kob_help.append(buffer, got);
        ::pclose(pipe);
    }
    offered = shell->candidates("kob --");
    for (const std::string& option : long_options_in(kob_help.substr(kob_help.find("Host options")))) {
        bool found = std::any_of(offered.begin(), offered.end(),
                                 [&](const std::string& one) { return one == option || one == option + "="; });
        EXPECT_TRUE(found) << "kob " << option;
    }
}

} // namespace
} // namespace e2e

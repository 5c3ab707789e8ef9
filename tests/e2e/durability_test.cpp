// Create, rename and delete commit the directory before they answer: the
// server's fsync calls, seen by strace attached to the real binary.

#include "e2e/fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using namespace kob_client;

class Durability : public ServedDrives {};

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path as strace -y writes it, its escapes (\\, \", octal \NNN for bytes
// beyond ASCII) read back into the bytes they stand for.
std::string strace_path(const std::string& written)
{
    std::string path;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\' || i + 1 >= written.size()) {
            path.push_back(written[i]);
        } else if (written[i + 1] >= '0' && written[i + 1] <= '7') {
            int value = 0;
            size_t digits = 0;
            for (; digits < 3 && i + 1 + digits < written.size() && written[i + 1 + digits] >= '0' &&
                   written[i + 1 + digits] <= '7';
                 ++digits)
                value = value * 8 + (written[i + 1 + digits] - '0');
            path.push_back(static_cast<char>(value));
            i += digits;
        } else {
            path.push_back(written[++i]);
        }
    }
    return path;
}

TEST_F(Durability, CreateRenameAndDeleteCommitTheDirectoryBeforeTheyAnswer)
{
    if (::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
    start();
    TempDir work;
    std::string trace = work.file("trace");
    pid_t tracer = ::fork();
    if (tracer == 0) {
        std::string pid = std::to_string(server->pid());
        ::execlp("strace", "strace", "-y", "-e", "trace=fsync", "-o", trace.c_str(), "-p", pid.c_str(), nullptr);
        ::_exit(127);
    }
    // strace is attached once the server's calls show in the trace.
    for (int tries = 0; tries < 200 && file_text(trace).empty(); ++tries) {
        ASSERT_TRUE(free_space(line(), 0).ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("PROBE.TXT")).ok());
        ASSERT_TRUE(close_file(line(), 0).ok());
    }
    ASSERT_FALSE(file_text(trace).empty()) << "strace did not attach";
    size_t before = file_text(trace).size();

    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("NEW.TXT")).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    ASSERT_TRUE(rename_entry(line(), 0, name("NEW.TXT"), name("OLD.TXT")).ok());
    ASSERT_TRUE(delete_entry(line(), 0, name("OLD.TXT")).ok());
    ASSERT_TRUE(free_space(line(), 0).ok()); // the answers came: every fsync was made before them
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);

    std::string calls = file_text(trace).substr(before);
    std::string directory = "fsync(";
    size_t commits = 0;
    for (size_t at = calls.find(directory); at != std::string::npos; at = calls.find(directory, at + 1)) {
        size_t open = calls.find('<', at), close = calls.find(">)", open);
        if (open != std::string::npos && close != std::string::npos &&
            strace_path(calls.substr(open + 1, close - open - 1)) == a.path())
            ++commits;
    }
    EXPECT_GE(commits, 3u) << calls; // create, rename (one directory), delete
}

} // namespace
} // namespace e2e

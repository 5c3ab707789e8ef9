// Create, rename and delete commit the directory before they answer, and a
// quit commits a file left open: the server's fsync calls, seen by strace
// attached to the real binary.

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

// strace attached to the server, writing its fsync calls to `trace`; the
// server's calls show once it is attached.
pid_t trace_fsyncs(const Server& server, const std::string& trace, const ClientLine& line)
{
    pid_t tracer = ::fork();
    if (tracer == 0) {
        std::string pid = std::to_string(server.pid());
        ::execlp("strace", "strace", "-y", "-e", "trace=fsync", "-o", trace.c_str(), "-p", pid.c_str(), nullptr);
        ::_exit(127);
    }
    for (int tries = 0; tries < 200 && file_text(trace).empty(); ++tries) {
        if (!free_space(line, 0).ok())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!create_file(line, 0, 0, 0x20, name("PROBE.TXT")).ok() || !close_file(line, 0).ok())
            break;
    }
    return tracer;
}

// How many of the fsync calls in `calls` are of the file at `path`.
size_t commits_of(const std::string& calls, const std::string& path)
{
    size_t commits = 0;
    for (size_t at = calls.find("fsync("); at != std::string::npos; at = calls.find("fsync(", at + 1)) {
        size_t open = calls.find('<', at), close = calls.find(">)", open);
        if (open != std::string::npos && close != std::string::npos &&
            strace_path(calls.substr(open + 1, close - open - 1)) == path)
            ++commits;
    }
    return commits;
}

TEST_F(Durability, CreateRenameAndDeleteCommitTheDirectoryBeforeTheyAnswer)
{
    if (::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
    start();
    TempDir work;
    std::string trace = work.file("trace");
    pid_t tracer = trace_fsyncs(*server, trace, line());
    size_t before = file_text(trace).size();

    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("NEW.TXT")).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    ASSERT_TRUE(rename_entry(line(), 0, name("NEW.TXT"), name("OLD.TXT")).ok());
    ASSERT_TRUE(delete_entry(line(), 0, name("OLD.TXT")).ok());
    ASSERT_TRUE(free_space(line(), 0).ok()); // the answers came: every fsync was made before them
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);

    std::string calls = file_text(trace).substr(before);
    size_t commits = commits_of(calls, a.path());
    EXPECT_GE(commits, 3u) << calls; // create, rename (one directory), delete
}

// A file left open with what was written to it is committed when the
// server quits, as a close would commit it; a file open for reading is not.
TEST_F(Durability, AQuitCommitsAFileLeftOpenAfterAWrite)
{
    if (::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
    a.write("READ.TXT", "read");
    start();
    TempDir work;
    std::string trace = work.file("trace");
    pid_t tracer = trace_fsyncs(*server, trace, line());
    ASSERT_FALSE(file_text(trace).empty()) << "strace did not attach";
    ASSERT_TRUE(create_file(line(), 1, 0, 0x20, name("LEFT.BIN")).ok());
    ASSERT_TRUE(write_file(line(), 1, Bytes(1000, 0x5A)).ok());
    ASSERT_TRUE(open_file(line(), 2, 0, OpenMode::read, name("READ.TXT")).ok());
    ASSERT_TRUE(free_space(line(), 0).ok());
    size_t before = file_text(trace).size();
    server->type("q");
    // Its status is not this test's to judge: LeakSanitizer ends a traced
    // process with 1.
    static_cast<void>(server->wait_for_exit());
    ::waitpid(tracer, nullptr, 0); // strace ends with the process it traced
    std::string calls = file_text(trace).substr(before);
    EXPECT_EQ(commits_of(calls, a.file("LEFT.BIN")), 1u) << calls;
    EXPECT_EQ(commits_of(calls, a.file("READ.TXT")), 0u) << calls;
    EXPECT_EQ(a.read("LEFT.BIN"), Bytes(1000, 0x5A));
    server.reset(); // it quit on purpose
}

} // namespace
} // namespace e2e

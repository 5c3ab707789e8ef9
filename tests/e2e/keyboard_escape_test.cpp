// ESC at the server's keyboard in the middle of a kobc get, on the
// server's own pseudo-terminal: the error byte goes out between two blocks,
// where kobc waits for a block's count byte, so kobc ends the get as a read
// the server refused ("the server could not read the file") and keeps
// nothing; the server, which took kobc's answer to the block before and
// sent the next, fails the read at the next byte that is no answer
// ("read A: DATA.BIN, N bytes, failed: refused", N a whole number of
// blocks). The two messages together name this path; the server serves
// the next request as before.

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"

#include <regex>

namespace e2e {
namespace {

class KeyboardEscape : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }

    void start_server()
    {
        start({.host_options = {"--line=pty", "--log"}});
        if (HasFatalFailure())
            return;
        line_path = line_shown_by(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    KobcRun kobc(std::vector<std::string> arguments, RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments, options);
    }
};

TEST_F(KeyboardEscape, AnEscapeInAGetEndsItAsARefusedReadAndTheServerGoesOn)
{
    constexpr size_t size = 8 * 1024 * 1024;
    a.write("DATA.BIN", pattern_bytes(size, 5));
    ASSERT_NO_FATAL_FAILURE(start_server());
    size_t from = server->console().size();
    KobcRun got = kobc({"get", "A:DATA.BIN", "copy.bin"}, {.while_running = [&](pid_t) {
                           if (server->console().find("R....", from) == std::string::npos)
                               return false;
                           server->type("\x1b");
                           return true;
                       }});
    EXPECT_NE(got.status, 0) << describe(got);
    EXPECT_NE(got.err.find("the server could not read the file"), std::string::npos) << describe(got);
    EXPECT_FALSE(scratch.exists("copy.bin")) << "a get that failed keeps nothing";

    ASSERT_TRUE(server->wait_for_errors(", failed: refused")) << server->errors();
    EXPECT_NE(server->errors().find("ESC at the keyboard: the error byte sent to the client"), std::string::npos)
        << "the log says why the client was refused";
    std::smatch logged;
    std::string errors = server->errors();
    ASSERT_TRUE(std::regex_search(errors, logged, std::regex("read A: DATA\\.BIN, ([0-9]+) bytes, failed: refused")))
        << errors;
    size_t read = std::stoul(logged[1]);
    EXPECT_EQ(read % 128, 0u) << "the read fails at an answer, after a whole block";
    EXPECT_LT(read, size);

    KobcRun listed = kobc({"ls", "A:"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("DATA.BIN"), std::string::npos) << describe(listed);
}

} // namespace
} // namespace e2e

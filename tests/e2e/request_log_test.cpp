// The log of the requests on standard error (--log), and SIGUSR1, which has
// the drives read again at the next request.

#include "e2e/fixture.h"

#include <sys/stat.h>

#include <csignal>
#include <regex>

namespace e2e {
namespace {

using namespace kob_client;

class RequestLogTest : public ServedDrives {};

TEST_F(RequestLogTest, OneLinePerRequestWithTimeCommandDriveNamesBytesAndResult)
{
    a.write("letter to bob.txt", "dear bob");
    start({.host_options = {"--log"}});
    Answer<std::vector<Found>> found = list_entries(line(), 0, raw_name("LET~????TXT"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value.size(), 1u);
    PackedName letter = found.value[0].name;
    ASSERT_TRUE(open_file(line(), 0, 0, OpenMode::read, letter).ok());
    ASSERT_TRUE(read_file(line(), 0, 100).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    EXPECT_FALSE(delete_entry(line(), 1, name("NOTHERE.TXT")).ok());
    ASSERT_TRUE(server->stop() == 0);

    std::string log = server->errors();
    std::string alias = unpack_name(letter);
    const char* time = "kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
    for (const std::string& expected :
         {std::string(time) + "open A: A:\\\\" + alias + " \\(letter to bob\\.txt\\), ok",
          std::string(time) + "read A: " + alias + ", 8 bytes, ok", std::string(time) + "close A: " + alias + ", ok",
          std::string(time) + "delete B:, failed: no such entry"}) {
        EXPECT_TRUE(std::regex_search(log, std::regex(expected))) << expected << "\nin\n" << log;
    }
    // Standard output is the console as it always is.
    EXPECT_EQ(server->console().find("kob: "), std::string::npos);
    server.reset();
}

// Each failure names the file and the reason; a put's lookup of a name that
// is not there yet is no failure.
TEST_F(RequestLogTest, FailuresNameTheFileAndTheReason)
{
    a.write("FIXED.TXT", "kept");
    ASSERT_EQ(::chmod(a.file("FIXED.TXT").c_str(), 0444), 0);
    a.write("READ.TXT", "read me");
    start({.host_options = {"--log", "--read-only=B"}});
    EXPECT_FALSE(entry_info_get(line(), 0, name("NEW.TXT")).ok()); // what put asks before it creates
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("NEW.TXT")).ok());
    ASSERT_TRUE(write_file(line(), 0, bytes("new")).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    EXPECT_FALSE(create_file(line(), 1, 1, 0x20, name("OTHER.TXT")).ok());
    EXPECT_FALSE(create_file(line(), 1, 0, 0x20, name("FIXED.TXT")).ok());
    ASSERT_TRUE(open_file(line(), 2, 0, OpenMode::read, name("READ.TXT")).ok());
    EXPECT_FALSE(write_file(line(), 2, bytes("no")).ok());
    ASSERT_TRUE(close_file(line(), 2).ok());
    ASSERT_TRUE(server->stop() == 0);

    std::string log = server->errors();
    const std::string time = "kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
    for (const std::string& expected :
         {time + "entry-info A:, no such entry\n", time + "create A: A:\\\\NEW\\.TXT, ok\n",
          time + "write A: NEW\\.TXT, 3 bytes, ok\n", time + "create B: B:\\\\OTHER\\.TXT, failed: read-only drive\n",
          time + "create A: A:\\\\FIXED\\.TXT, failed: read-only\n",
          time + "write A: READ\\.TXT, failed: open for reading only\n"}) {
        EXPECT_TRUE(std::regex_search(log, std::regex(expected))) << expected << "\nin\n" << log;
    }
    EXPECT_EQ(log.find("entry-info A:, failed"), std::string::npos) << log;
}

// A full disk answers a write with fewer bytes, no DOS error: the log says so.
TEST_F(RequestLogTest, AWriteThatDoesNotFitSaysSo)
{
    start({.host_options = {"--log"}, .file_size_limit = 2000}); // standard error stays below it
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("BIG.TXT")).ok());
    EXPECT_FALSE(write_file(line(), 0, Bytes(3000, 'x')).ok());
    ASSERT_TRUE(close_file(line(), 0).ok());
    ASSERT_TRUE(server->stop() == 0);
    EXPECT_NE(server->errors().find(" write A: BIG.TXT, 2000 bytes, failed: not all written: the disk is full"),
              std::string::npos)
        << server->errors();
    server.reset();
}

// A service logs with --log and has no console: standard output stays empty.
TEST_F(RequestLogTest, ConsoleNoneWritesNothingToStandardOutput)
{
    ServerOptions options{.host_options = {"--log", "--console=none"}, .wait_for_listing = false};
    options.directories = {a.path()};
    Server quiet(std::move(options));
    ASSERT_TRUE(quiet.wait_for_errors("kob: drive C: serves the start folder")) << quiet.errors();
    EXPECT_TRUE(free_space(quiet.line(), 0).ok());
    EXPECT_FALSE(delete_entry(quiet.line(), 0, name("NOTHERE.TXT")).ok());
    EXPECT_EQ(quiet.stop(), 0);
    EXPECT_EQ(quiet.console(), "");
    EXPECT_NE(quiet.errors().find("free-space A:, ok\n"), std::string::npos) << quiet.errors();
    EXPECT_NE(quiet.errors().find("delete A:, failed: no such entry\n"), std::string::npos) << quiet.errors();
}

TEST_F(RequestLogTest, Sigusr1HasTheDrivesReadAgainAtTheNextRequest)
{
    start({.host_options = {"--log"}});
    a.write("LATER.TXT", "made on the host");
    EXPECT_FALSE(find(line(), 0, FindMode::forward, 0, name("LATER.TXT")).value.found); // not yet read
    ASSERT_EQ(::kill(server->pid(), SIGUSR1), 0);
    EXPECT_TRUE(find(line(), 0, FindMode::forward, 0, name("LATER.TXT")).value.found);
    EXPECT_NE(server->errors().find(" drives read again (SIGUSR1)\n"), std::string::npos) << server->errors();
}

} // namespace
} // namespace e2e

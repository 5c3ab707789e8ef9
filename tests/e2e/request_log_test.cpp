// The log of the requests on standard error (--log), and SIGUSR1, which has
// the drives read again at the next request.

#include "e2e/fixture.h"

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
          std::string(time) + "delete B:, failed"}) {
        EXPECT_TRUE(std::regex_search(log, std::regex(expected))) << expected << "\nin\n" << log;
    }
    // Standard output is the console as it always is.
    EXPECT_EQ(server->console().find("kob: "), std::string::npos);
    server.reset();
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

// --confine on the real server: the drives stay in the directories they
// serve at start, whatever the client asks and whatever links they hold.

#include "e2e/fixture.h"

#include <unistd.h>

namespace e2e {
namespace {

class Confine : public ServedDrives {
protected:
    void SetUp() override
    {
        outside.write("OUT.TXT", "outside");
        ASSERT_EQ(::symlink(outside.file("OUT.TXT").c_str(), a.file("LINK.TXT").c_str()), 0);
    }
    TempDir outside;
};

TEST_F(Confine, WithoutItTheClientReachesTheHostRootAndFollowsLinks)
{
    start();
    EXPECT_TRUE(kob_client::change_dir(line(), 0, "C:\\").ok());
    EXPECT_NE(server->console().find(" A|C:\\\n"), std::string::npos);
    EXPECT_TRUE(kob_client::change_dir(line(), 0, "A:\\").ok());
    EXPECT_TRUE(kob_client::open_file(line(), 0, 0, 1, name("LINK.TXT")).ok());
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Confine, ItKeepsChangeDirectoryAndLinksInside)
{
    start({.host_options = {"--confine"}});
    size_t before = console_size();
    EXPECT_TRUE(kob_client::change_dir(line(), 0, "C:\\").ok()); // answered, on the console only
    EXPECT_NE(console_from(before).find(" [ Unknown path ] 'C:\\'\n A|A:\\\n"), std::string::npos)
        << console_from(before);
    EXPECT_EQ(kob_client::open_file(line(), 0, 0, 1, name("LINK.TXT")).error, ClientError::refused);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Confine, AListenerBeyondLoopbackIsWarnedAbout)
{
    for (const char* address : {"--line=tcp:127.0.0.1:0", "--line=tcp:0.0.0.0:0"}) {
        ServerOptions options;
        options.host_options = {address};
        start(std::move(options));
        bool beyond = std::string(address).find("0.0.0.0") != std::string::npos;
        EXPECT_EQ(server->errors().find("whoever reaches it gets the served files") != std::string::npos, beyond)
            << address << ": " << server->errors();
        EXPECT_EQ(server->stop(), 0);
    }
}

} // namespace
} // namespace e2e

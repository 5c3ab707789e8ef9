// The harness itself against the real server: the start-up listing, the
// drives it serves, and the end on "q".

#include "e2e/fixture.h"

namespace e2e {
namespace {

class StartAndStop : public ServedDrives {};

TEST_F(StartAndStop, ListsTheServedDrivesAndEndsOnQ)
{
    start();
    EXPECT_NE(server->console().find(drive_listing("A:\\", "B:\\", "D:\\")), std::string::npos) << server->console();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(StartAndStop, EndsOnCtrlCFromAKeyboardTerminal)
{
    start({.keyboard = Keyboard::terminal});
    server->type("\x03");
    EXPECT_EQ(server->wait_for_exit(), 0);
}

} // namespace
} // namespace e2e

// The forms of --line and what each one names.

#include "platform/host/line_address.h"

#include <gtest/gtest.h>

namespace {
// Runs each text through parse_line_address and compares all four parts of the result. The port
// stays text, so "tcp:0" yields "0", and an IPv6 host loses its brackets: "tcp:[::1]:5000" gives
// "::1" and "5000".
TEST(LineAddressParse, EachFormNamesItsLine)
{
    // Parts that a kind does not use are expected empty: a device has only a path, the tcp kinds
    // only host and port, pty none.
    struct Case {
        const char* text;
        LineKind kind;
        const char* path;
        const char* host;
        const char* port;
    } cases[] = {
        {"", LineKind::device, default_line, "", ""}, // the PC's first serial port
        {"/dev/serial/by-id/usb-cable", LineKind::device, "/dev/serial/by-id/usb-cable", "", ""},
        {"/dev/pts/7", LineKind::device, "/dev/pts/7", "", ""},
        {"./pty", LineKind::device, "./pty", "", ""},
        {"pty", LineKind::pty, "", "", ""},
        {"tcp:5000", LineKind::tcp_listen, "", "127.0.0.1", "5000"},
        {"tcp:0", LineKind::tcp_listen, "", "127.0.0.1", "0"},
        {"tcp:0.0.0.0:5000", LineKind::tcp_listen, "", "0.0.0.0", "5000"},
        {"tcp:192.168.1.2:65535", LineKind::tcp_listen, "", "192.168.1.2", "65535"},
        {"tcp:[::1]:5000", LineKind::tcp_listen, "", "::1", "5000"},
        {"tcp:localhost:5000", LineKind::tcp_listen, "", "localhost", "5000"},
        {"connect:localhost:7000", LineKind::tcp_connect, "", "localhost", "7000"},
        {"connect:[fe80::1]:7000", LineKind::tcp_connect, "", "fe80::1", "7000"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so nothing left by an earlier form can satisfy a check.
        LineAddress address;
        std::string reason;
        // A failed parse ends the whole test here, since the parts compared below would mean
        // nothing.
        ASSERT_TRUE(parse_line_address(c.text, address, reason)) << c.text << ": " << reason;
        EXPECT_EQ(address.kind, c.kind) << c.text;
        EXPECT_EQ(address.path, c.path) << c.text;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(LineAddressParse, MalformedNetworkFormsAreRefusedWithAReason)
{
    // 65536 is one past the highest port accepted above. "connect:5000" fails although "tcp:5000"
    // passes: only listening has a default host.
    const char* cases[] = {
        "tcp:", "tcp:abc", "tcp:65536", "tcp:127.0.0.1:", "tcp::5000", "tcp:[::1:5000", "tcp:-1",
        "connect:", "connect:5000", "connect:host:", "connect:host:port", "connect:host:99999",
    };
    for (const char* text : cases) {
        LineAddress address;
        std::string reason;
        EXPECT_FALSE(parse_line_address(text, address, reason)) << text;
        // The reason must quote the whole text as given.
        EXPECT_NE(reason.find(text), std::string::npos) << text << ": " << reason;

        OpenedLine opened = open_line(text, LineOptions{}, reason);
        EXPECT_FALSE(opened.line) << text;
    }
}
} // namespace

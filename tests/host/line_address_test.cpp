// The forms of --line and what each one names.

#include "platform/host/line_address.h"

#include <gtest/gtest.h>

namespace {
// Each text is parsed on its own and the kind and all three strings are compared, so a form must
// also leave empty what it does not use: a device has no host or port, a TCP form no path.
TEST(LineAddressParse, EachFormNamesItsLine)
{
    struct Case {
        const char* text;
        LineKind kind;
        const char* path;
        // Without the brackets an IPv6 address is written in: "tcp:[::1]:5000" gives "::1". A
        // listening form with a port alone gives 127.0.0.1.
        const char* host;
        // Kept as text, so "0" stays a port that was given, distinct from the empty string of a
        // form without one.
        const char* port;
    } cases[] = {
        {"", LineKind::device, default_line, "", ""}, // the PC's first serial port
        {"/dev/serial/by-id/usb-cable", LineKind::device, "/dev/serial/by-id/usb-cable", "", ""},
        {"/dev/pts/7", LineKind::device, "/dev/pts/7", "", ""},
        {"./pty", LineKind::device, "./pty", "", ""},
        {"pty", LineKind::pty, "", "", ""},
        {"pty:/run/user/1000/kob-line", LineKind::pty, "/run/user/1000/kob-line", "", ""},
        {"pty:line", LineKind::pty, "line", "", ""},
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
        // Made anew for each case, so a field the parser leaves alone cannot show the value of the
        // case before.
        LineAddress address;
        Failure failure = parse_line_address(c.text, address);
        // A refusal here ends the whole test, as the fields below would mean nothing; the cases
        // after it are then not run.
        ASSERT_FALSE(failure.failed()) << c.text << ": " << failure_message(failure);
        EXPECT_EQ(address.kind, c.kind) << c.text;
        EXPECT_EQ(address.path, c.path) << c.text;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

// The reason says what is wrong and the form wanted; the caller shows the
// value itself, so the reason never repeats it.
TEST(LineAddressParse, MalformedFormsAreRefusedWithAReasonThatSaysWhatIsWrong)
{
    struct Case {
        const char* text;
        // A part of the message, not all of it: it is looked up with find, so the wording around
        // it may change.
        const char* reason;
    } cases[] = {
        {"tcp:", "no port given (tcp:PORT or tcp:ADDR:PORT)"},
        {"tcp:abc", "'abc' is no port number"},
        {"tcp:65536", "port 65536 is beyond 65535, the highest"},
        {"tcp:70000", "port 70000 is beyond 65535, the highest"},
        {"tcp:127.0.0.1:", "no port given"},
        {"tcp::5000", "no host before the port"},
        {"tcp:[::1:5000", "an IPv6 address goes in brackets"},
        {"tcp:-1", "'-1' is no port number"},
        {"connect:", "a host and a port are wanted (connect:HOST:PORT)"},
        {"connect:5000", "a host and a port are wanted"},
        {"connect:host:", "no port given"},
        {"connect:host:port", "'port' is no port number"},
        {"connect:host:99999", "port 99999 is beyond 65535"},
        {"pty:", "pty: wants the path of the link to make (pty:PATH)"},
    };
    for (const Case& test : cases) {
        LineAddress address;
        Failure refused = parse_line_address(test.text, address);
        EXPECT_TRUE(refused.failed()) << test.text;
        EXPECT_EQ(refused.error, 0) << test.text << ": no host call, no errno";
        std::string reason = failure_message(refused);
        EXPECT_NE(reason.find(test.reason), std::string::npos) << test.text << ": " << reason;
        // Only the whole value in quotes is ruled out. A piece of it may be quoted, as 'abc' is
        // for "tcp:abc".
        EXPECT_EQ(reason.find(std::string("'") + test.text + "'"), std::string::npos) << test.text << ": " << reason;

        Failure failure;
        // Opening the same text must fail with the parser's own message, unchanged, and hand back
        // no line.
        OpenedLine opened = open_line(test.text, LineOptions{}, failure);
        EXPECT_FALSE(opened.line) << test.text;
        EXPECT_EQ(failure_message(failure), reason) << test.text;
    }
}
} // namespace

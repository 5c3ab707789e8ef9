// The screen of a TCP connection's first bytes: what it refuses, what it
// releases, and where it decides.

#include "platform/host/http_request_screen.h"

#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using Verdict = HttpRequestScreen::Verdict;

struct Fed {
    Verdict verdict;
    std::string released;
    size_t decided_at; // the byte (counted from 1) that decided; 0 undecided
};

Fed feed(const std::string& sent, bool ends = false)
{
    HttpRequestScreen screen;
    size_t decided_at = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        Verdict verdict = screen.take(static_cast<uint8_t>(sent[i]));
        if (verdict != Verdict::undecided && decided_at == 0)
            decided_at = i + 1;
    }
    if (ends)
        screen.settle();
    return {screen.verdict(), std::string(screen.released().begin(), screen.released().end()), decided_at};
}

TEST(HttpRequestScreen, RefusesEveryFirstLineShapedLikeARequestLine)
{
    const std::string lines[] = {
        "POST /kob HTTP/1.1\r\nContent-Length: 3\r\n\r\n\x20\x00\x00",
        "GET / HTTP/1.1\r\n",
        "get / http/1.1\r\n",                        // lower case
        "Get /x Http/1.0\r\n",
        " GET / HTTP/1.1\r\n",                       // a leading blank
        "\r\nGET / HTTP/1.1\r\n",                    // a leading line end
        "\r\n\r\n \t\nPUT /x HTTP/1.1\r\n",
        "OPTIONS * HTTP/1.1\r\n",
        "CONNECT 127.0.0.1:443 HTTP/1.1\r\n",
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",         // the HTTP/2 preface
        "M-SEARCH * HTTP/1.1\r\n",
        "BREW /pot HTTP/1.1\r\n",                    // a method nobody knows
        "GET\t/\tHTTP/1.1\r\n",
        "GET   /a  b   HTTP/1.1\r\n",                // blanks in the target, as a lenient server reads it
        "GET /x?q=HTTP HTTP/1.1\r\n",
        "!#$%&'*+-.^_`|~09az /\x80\xff HTTP/",
        "GET http://127.0.0.1:5000/ HTTP/1.1\r\n",
    };
    for (const std::string& line : lines) {
        Fed fed = feed(line);
        EXPECT_EQ(fed.verdict, Verdict::http) << line;
        EXPECT_TRUE(fed.released.empty()) << line;
        EXPECT_EQ(feed(line, true).verdict, Verdict::http) << line; // an end changes nothing after it
    }
    // A first line that long, still shaped like one, is refused before its version.
    EXPECT_EQ(feed("GET /" + std::string(HttpRequestScreen::longest_line, 'a')).verdict, Verdict::http);
    EXPECT_EQ(feed(std::string(HttpRequestScreen::longest_line, '\n')).verdict, Verdict::http);
}

TEST(HttpRequestScreen, ReleasesBytesThatLeaveTheShapeWithEveryByteHeld)
{
    struct Case {
        std::string sent;
        bool ends;
        Verdict verdict;
        size_t decided_at;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"\xff" + nul + nul + nul + nul, false, Verdict::client, 1}, // what kobc sends first
        {nul + "GET / HTTP/1.1", false, Verdict::client, 1},
        {"GET /" + nul, false, Verdict::client, 6},
        {"GET / HTTX/1.1\r\n", false, Verdict::client, 15},
        {"GET /\r\n", false, Verdict::client, 6},                  // no version: not what a browser sends
        {"GET", false, Verdict::undecided, 0},                     // may still be one
        {"GET / HTTP", false, Verdict::undecided, 0},
        {"GET / HTTP", true, Verdict::client, 0},                  // ended (or quiet) undecided: a client's
        {" \t\r\n", true, Verdict::client, 0},
        {"GET\x01", false, Verdict::client, 4},
        {"GET /\x7f", false, Verdict::client, 6},
    };
    for (const Case& c : cases) {
        Fed fed = feed(c.sent, c.ends);
        EXPECT_EQ(fed.verdict, c.verdict) << c.sent;
        EXPECT_EQ(fed.released, c.verdict == Verdict::client ? c.sent : "") << c.sent;
        EXPECT_EQ(fed.decided_at, c.decided_at) << c.sent;
    }
}

// Every head the protocol knows, followed by a drive number as the body of
// create and open begins: released whole, by the second byte wherever the
// pair leaves the shape, else by the third.
TEST(HttpRequestScreen, EveryRequestOfTheProtocolPassesByItsThirdByte)
{
    std::string codes;
    for (int code = CommandCode::create; code <= CommandCode::free_space; ++code)
        codes.push_back(static_cast<char>(code));
    codes.push_back(static_cast<char>(CommandCode::change_dir));
    for (char code : codes) {
        for (char number = 0; number < 16; ++number) {
            std::string head{code, number};
            Fed at_head = feed(head);
            for (char drive = 0; drive < 3; ++drive) {
                std::string sent = head + drive;
                Fed fed = feed(sent);
                EXPECT_EQ(fed.verdict, Verdict::client) << int(code) << " " << int(number);
                EXPECT_EQ(fed.released, sent) << int(code) << " " << int(number);
                EXPECT_LE(fed.decided_at, 3u);
            }
            bool blank_or_line_end = number == '\t' || number == '\n' || number == '\r';
            if (at_head.verdict == Verdict::undecided) {
                EXPECT_TRUE(blank_or_line_end) << int(code) << " " << int(number);
            }
        }
    }
}

TEST(HttpRequestScreen, AfterTheVerdictEveryByteGoesWhereItSays)
{
    HttpRequestScreen client;
    client.take(0xff);
    client.take(0x00);
    client.take('G');
    EXPECT_EQ(std::string(client.released().begin(), client.released().end()), std::string("\xff\0G", 3));

    HttpRequestScreen http;
    for (char byte : std::string("PUT /x HTTP/1.1\r\n\r\n\x20\x00"))
        http.take(static_cast<uint8_t>(byte));
    EXPECT_EQ(http.verdict(), Verdict::http);
    EXPECT_TRUE(http.released().empty());
    EXPECT_EQ(http.settle(), Verdict::http);
    EXPECT_TRUE(http.released().empty());
}
} // namespace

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

// Refused at the blank after the method, whatever follows it.
TEST(HttpRequestScreen, RefusesAMethodAndTheBlankAfterIt)
{
    struct Case {
        std::string line;
        size_t decided_at;
    };
    const Case cases[] = {
        {"POST /kob HTTP/1.1\r\nContent-Length: 3\r\n\r\n\x20\x00\x00", 5},
        {"GET / HTTP/1.1\r\n", 4},
        {"get / http/1.1\r\n", 4}, // lower case
        {"Get /x Http/1.0\r\n", 4},
        {"POST ", 5},              // the rest may never come: no pause lets it through
        {"GET /\r\n", 4},          // no version: a lenient server still reads it
        {"\r\nGET / HTTP/1.1\r\n", 6}, // a leading line end
        {"\r\n\r\n\nPUT /x HTTP/1.1\r\n", 9},
        {"OPTIONS * HTTP/1.1\r\n", 8},
        {"CONNECT 127.0.0.1:443 HTTP/1.1\r\n", 8},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 4}, // the HTTP/2 preface
        {"M-SEARCH * HTTP/1.1\r\n", 9},
        {"BREW /pot HTTP/1.1\r\n", 5}, // a method nobody knows, as a page's script may send
        {"GET\t/\tHTTP/1.1\r\n", 4},
        {"X!#$%&'*+-.^_`|~09az /\x80\xff HTTP/", 21}, // every token byte after the first letter
        {std::string(HttpRequestScreen::longest_line - 1, 'a') + " ", HttpRequestScreen::longest_line},
    };
    for (const Case& c : cases) {
        Fed fed = feed(c.line);
        EXPECT_EQ(fed.verdict, Verdict::http) << c.line;
        EXPECT_TRUE(fed.released.empty()) << c.line;
        EXPECT_EQ(fed.decided_at, c.decided_at) << c.line;
        EXPECT_EQ(feed(c.line, true).verdict, Verdict::http) << c.line; // an end changes nothing after it
    }
    // Held that long, still the start of a request: no client's.
    EXPECT_EQ(feed(std::string(HttpRequestScreen::longest_line, 'a')).verdict, Verdict::http);
    EXPECT_EQ(feed(std::string(HttpRequestScreen::longest_line, '\n')).verdict, Verdict::http);
}

TEST(HttpRequestScreen, ReleasesBytesThatCanNoLongerBeginARequestWithEveryByteHeld)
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
        {"?" + nul + "GET / HTTP/1.1", false, Verdict::client, 1}, // a change of directory
        {"GET/ HTTP/1.1", false, Verdict::client, 4},
        {"GET\x01", false, Verdict::client, 4},
        {"GET\x7f", false, Verdict::client, 4},
        {"GE\xc0", false, Verdict::client, 3},
        {" GET / HTTP/1.1", false, Verdict::client, 1}, // a create: no browser sends a blank first
        {"\r\n GET / HTTP/1.1", false, Verdict::client, 3},
        {"1X / HTTP/1.1", false, Verdict::client, 1},
        {"!X / HTTP/1.1", false, Verdict::client, 1},
        {"GET", false, Verdict::undecided, 0},      // may still be one, however long the wait
        {"\r\n", false, Verdict::undecided, 0},
        {"GET", true, Verdict::client, 0},          // ended undecided: a client's, with no body to carry
        {"\r\n\r", true, Verdict::client, 0},
    };
    for (const Case& c : cases) {
        Fed fed = feed(c.sent, c.ends);
        EXPECT_EQ(fed.verdict, c.verdict) << c.sent;
        EXPECT_EQ(fed.released, c.verdict == Verdict::client ? c.sent : "") << c.sent;
        EXPECT_EQ(fed.decided_at, c.decided_at) << c.sent;
    }
}

// Every head the protocol knows, on every handle or drive number, also
// after line ends (a stray key typed into the line before the client
// started): released by its code, before its second byte comes.
TEST(HttpRequestScreen, EveryCommandHeadIsReleasedByItsCode)
{
    std::string codes;
    for (int code = CommandCode::create; code <= CommandCode::free_space; ++code)
        codes.push_back(static_cast<char>(code));
    codes.push_back(static_cast<char>(CommandCode::change_dir));
    for (const std::string before : {"", "\r\n", "\n\n\n"}) {
        for (char code : codes) {
            for (char number = 0; number < 16; ++number) {
                std::string sent = before + std::string{code, number};
                Fed fed = feed(sent);
                EXPECT_EQ(fed.verdict, Verdict::client) << int(code) << " " << int(number) << " after " << before.size();
                EXPECT_EQ(fed.released, sent) << int(code) << " " << int(number);
                EXPECT_EQ(fed.decided_at, before.size() + 1) << int(code) << " " << int(number);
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

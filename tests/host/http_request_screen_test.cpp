// The screen of a TCP connection's first bytes: what it holds back, what it
// releases, and where it decides.

#include "platform/host/http_request_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using Verdict = HttpRequestScreen::Verdict;

struct Case {
    std::string sent;
    bool ends = false;          // the connection ends after the bytes
    Verdict verdict;
    std::string released;       // what the client side gets
    size_t decided_at = 0;      // the byte (counted from 1) that decided; 0 undecided
};

TEST(HttpRequestScreen, DecidesAtTheFirstByteItCanAndHoldsOnlyLettersAndTheirSpace)
{
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"POST /kob HTTP/1.1\r\n", false, Verdict::http, "", 6},
        {"GET / HTTP/1.1\r\n", false, Verdict::http, "", 5},
        {"OPTIONS /", false, Verdict::http, "", 9},
        {std::string("\x21\x00\x01", 3), false, Verdict::client, std::string("\x21\x00\x01", 3), 1}, // decided at once
        {nul + "POST /", false, Verdict::client, nul + "POST /", 1},
        {"\xff\xff", false, Verdict::client, "\xff\xff", 1},
        {"post /", false, Verdict::client, "post /", 1},         // a method is upper case
        {"GET", false, Verdict::undecided, "", 0},                // held: may still be one
        {"GET ", false, Verdict::undecided, "", 0},
        {"GET", true, Verdict::client, "GET", 0},                 // ended undecided: a client's bytes
        {"X", true, Verdict::client, "X", 0},
        {"GET x", false, Verdict::client, "GET x", 5},
        {"GET\x21", false, Verdict::client, "GET\x21", 4},
        {"G /", false, Verdict::http, "", 3},
        {" /", false, Verdict::client, " /", 1},                  // no method
        {"ABCDEFGHIJKLMNOPQ /", false, Verdict::client, "ABCDEFGHIJKLMNOPQ /", 17}, // longer than any method
    };
    for (const Case& c : cases) {
        HttpRequestScreen screen;
        size_t decided_at = 0;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            Verdict verdict = screen.take(static_cast<uint8_t>(c.sent[i]));
            if (verdict != Verdict::undecided && decided_at == 0)
                decided_at = i + 1;
        }
        if (c.ends)
            screen.end_of_stream();
        std::string released(screen.released().begin(), screen.released().end());
        EXPECT_EQ(screen.verdict(), c.verdict) << c.sent;
        EXPECT_EQ(released, c.released) << c.sent;
        EXPECT_EQ(decided_at, c.decided_at) << c.sent;
    }
}

TEST(HttpRequestScreen, AfterTheVerdictEveryByteGoesWhereItSays)
{
    HttpRequestScreen client;
    client.take('A');
    client.take(0x00);
    client.take('B');
    EXPECT_EQ(std::string(client.released().begin(), client.released().end()), std::string("A\0B", 3));

    HttpRequestScreen http;
    for (char byte : std::string("PUT /x\r\n\r\n\x20\x00"))
        http.take(static_cast<uint8_t>(byte));
    EXPECT_EQ(http.verdict(), Verdict::http);
    EXPECT_TRUE(http.released().empty());
    EXPECT_EQ(http.end_of_stream(), Verdict::http);
    EXPECT_TRUE(http.released().empty());
}
} // namespace

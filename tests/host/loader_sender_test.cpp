// The bytes a loader file is sent as: CR LF line ends and one 1Ah at the end.

#include "platform/host/loader_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LoaderBytes, LinesEndInCrLfAndTheLastByteIsOneEndOfFile)
{
    struct Case {
        std::string text, sent;
    } cases[] = {
        {"", "\x1a"},
        {"10 END", "10 END\x1a"},
        {"10 END\n", "10 END\r\n\x1a"},                     // bare LF
        {"10 END\r\n", "10 END\r\n\x1a"},                   // CR LF stays
        {"\n\n", "\r\n\r\n\x1a"},                           // LF first, and LF after LF
        {"A\r\r\nB\rC", "A\r\r\nB\rC\x1a"},                 // a lone CR stays as it is
        {"10 END\r\n\x1a", "10 END\r\n\x1a"},               // its own end of file: no second
        {"\x1a\n", "\x1a\r\n\x1a"},                         // one in the middle is the file's own
        {"10 ' \x95\\\n", "10 ' \x95\\\r\n\x1a"},           // Shift-JIS passes byte for byte
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sent = loader_bytes(std::vector<uint8_t>(c.text.begin(), c.text.end()));
        EXPECT_EQ(std::string(sent.begin(), sent.end()), c.sent) << '"' << c.text << '"';
    }
}

} // namespace

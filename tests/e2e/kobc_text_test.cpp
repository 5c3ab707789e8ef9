// kobc's text conversion on its own: what cannot be converted is reported
// byte for byte, and what the drive holds comes back through both ways.

#include "platform/dos/dos_text.h"

#include <gtest/gtest.h>

#include <random>

namespace kobc {
namespace {

std::string places(const std::vector<TextPlace>& bad)
{
    std::string text;
    for (const TextPlace& place : bad)
        text += place_text(place) + (place.lost ? " lost" : "") + "\n";
    return text;
}

struct LostCase {
    const char* title;
    std::string dos;
    std::string host;
    std::string reported; // place_text of each, with " lost" for a loss
};

const LostCase lost_cases[] = {
    {"a lead byte whose pair is no character keeps the letter after it", "\x85\x41", "\xef\xbf\xbd" "A",
     "line 1, column 1 (bytes 85, no Shift-JIS) lost\n"},
    {"a lead byte before a space", "x\x81 y", "x\xef\xbf\xbd y", "line 1, column 2 (bytes 81, no Shift-JIS) lost\n"},
    {"bytes in a row are one place with every byte", "\xfd\xfe\xff", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
     "line 1, column 1 (bytes FD FE FF, no Shift-JIS) lost\n"},
    {"a lead byte at the very end", "ab\r\n\x93", "ab\n\xef\xbf\xbd",
     "line 2, column 1 (bytes 93, no Shift-JIS) lost\n"},
    {"an LF without CR will not come back as it was", "a\nb", "a\nb",
     "line 1, column 2 (byte 0A, a line feed without CR: comes back from put -t as 0D 0A)\n"},
    {"LF line ends are one place", "a\nb\n\xfd" "c\n", "a\nb\n\xef\xbf\xbd" "c\n",
     "line 1, column 2 (byte 0A, a line feed without CR: comes back from put -t as 0D 0A, and 2 more after it)\n"
     "line 3, column 1 (bytes FD, no Shift-JIS) lost\n"},
};

class TextLost : public testing::TestWithParam<LostCase> {};

TEST_P(TextLost, EveryByteIsReportedWhereItWas)
{
    std::vector<TextPlace> bad;
    EXPECT_EQ(text_from_dos(GetParam().dos, bad), GetParam().host);
    EXPECT_EQ(places(bad), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Text, TextLost, testing::ValuesIn(lost_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.title; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
});

TEST(Text, TwentyBadBytesAreTwentyReports)
{
    std::string dos;
    for (int i = 0; i < 20; ++i)
        dos += std::string("a\xfd");
    std::vector<TextPlace> bad;
    text_from_dos(dos, bad);
    ASSERT_EQ(bad.size(), 20u) << places(bad);
    EXPECT_EQ(bad.back().column, 40u);
    EXPECT_TRUE(any_lost(bad));
}

// The drive's text without the CR before each CR LF: what a get and a put
// give back of it.
std::string without_cr_before_cr_lf(const std::string& dos)
{
    std::string out;
    for (size_t i = 0; i < dos.size(); ++i) {
        if (!(dos[i] == '\r' && dos.compare(i + 1, 2, "\r\n") == 0))
            out += dos[i];
    }
    return out;
}

// Any mix of CR, LF after CR, ASCII, half-width katakana and two-byte
// characters comes back byte for byte, but for a CR before CR LF, which
// the get reports.
TEST(Text, WhatTheDriveHoldsComesBackByteForByte)
{
    const char* pieces[] = {"a", "\r", "\r\n", "\r\r\n", "\x93\xfa", "\xb6", "\x81\x60", "\x1a", " ", "~"};
    std::mt19937 random(27);
    for (int round = 0; round < 2000; ++round) {
        std::string dos;
        for (int n = random() % 12; n > 0; --n)
            dos += pieces[random() % std::size(pieces)];
        if (!dos.empty() && dos.back() == '\x1a')
            dos += 'z'; // a 1Ah at the very end is DOS's mark, dropped
        std::vector<TextPlace> bad;
        std::string host = text_from_dos(dos, bad);
        bool doubled = dos.find("\r\r\n") != std::string::npos;
        EXPECT_EQ(bad.size(), doubled ? 1u : 0u) << testing::PrintToString(dos) << places(bad);
        std::string back;
        TextPlace refused;
        ASSERT_TRUE(text_to_dos(host, false, back, refused)) << place_text(refused);
        ASSERT_EQ(back, without_cr_before_cr_lf(dos)) << testing::PrintToString(host);
    }
}

// The characters code page 932 writes one way for two: each is reported
// with the one it comes back as; the rest of the file goes on.
TEST(Text, APutReportsEveryCharacterThatComesBackAsAnother)
{
    std::string dos;
    TextPlace refused;
    std::vector<TextPlace> changed;
    ASSERT_TRUE(text_to_dos("\xe3\x80\x9c\xef\xbd\x9e\n\xe2\x80\x96", false, dos, refused, changed));
    EXPECT_EQ(places(changed), "line 1, column 1 (U+301C goes to the drive as 81 60, which comes back as U+FF5E)\n"
                               "line 2, column 1 (U+2016 goes to the drive as 81 61, which comes back as U+2225)\n");
    EXPECT_EQ(dos, "\x81\x60\x81\x60\r\n\x81\x61");

    // A host file's CR LF (Windows's line end) is one line end on the drive.
    changed.clear();
    ASSERT_TRUE(text_to_dos("a\r\nb\nc\rd\r\n", false, dos, refused, changed));
    EXPECT_EQ(places(changed), "");
    EXPECT_EQ(dos, "a\r\nb\r\nc\rd\r\n");
}

// The one line end that cannot come back as it was: a CR before CR LF,
// said once for the file, with where it first stands.
TEST(Text, AGetReportsACrBeforeCrLf)
{
    std::vector<TextPlace> bad;
    EXPECT_EQ(text_from_dos("a\r\r\nb\r\r\nc\r\n", bad), "a\r\nb\r\nc\n");
    EXPECT_EQ(places(bad), "line 1, column 2 (bytes 0D 0D 0A, a CR before CR LF: comes back from put -t as 0D 0A, "
                           "and 1 more after it)\n");
    EXPECT_FALSE(any_lost(bad)) << "kept, not lost";
}

} // namespace
} // namespace kobc

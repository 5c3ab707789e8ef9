// Code page 932 converts alike on every host: each code reads as glibc's
// iconv "CP932" reads it, and each character is written as glibc writes it
// (the table scripts/gen-code-page-932 took from glibc), so the pocket
// computer sees the same names whatever host the server runs on.

#include "platform/dos/dos_text.h"
#include "platform/dos/unicode_nfc.h"
#include "platform/host/code_page_932.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

struct Cp932Row {
    uint8_t lead; // 00h: the single bytes 00h-FFh
    std::u8string_view characters;
};

struct Cp932Choice {
    char32_t code;
    uint16_t written;
};

#include "host/code_page_932_table.inc"

constexpr char32_t none = 0xFFFD;
constexpr unsigned first_trail = 0x40;

std::string code_bytes(unsigned code)
{
    return code > 0xFF ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}
                       : std::string(1, static_cast<char>(code));
}

std::string utf8_of(char32_t code)
{
    std::string text;
    append_utf8(text, code);
    return text;
}

std::string hex(std::string_view bytes) { return hex_byte_list(bytes); }

// Every code the table lists and what it reads as.
std::map<unsigned, char32_t> table_codes()
{
    std::map<unsigned, char32_t> codes;
    for (const Cp932Row& row : cp932_rows) {
        std::string_view text(reinterpret_cast<const char*>(row.characters.data()), row.characters.size());
        unsigned code = row.lead == 0 ? 0 : row.lead << 8 | first_trail;
        for (size_t position = 0; position < text.size(); ++code) {
            char32_t character;
            if (!next_code_point(text, position, character))
                ADD_FAILURE() << "the table is no UTF-8 at " << std::hex << code;
            else if (character != none)
                codes[code] = character;
        }
    }
    return codes;
}

// Every code of code page 932, one or two bytes, reads as the table says or,
// where the table has none, is refused.
TEST(CodePage932, EveryCodeReadsAsGlibcReadsIt)
{
    const std::map<unsigned, char32_t> codes = table_codes();
    ASSERT_EQ(codes.size(), 9795u); // 251 single bytes (all but 80h, A0h, FDh-FFh) and 9,544 pairs
    size_t differing = 0;
    std::string utf8;
    for (unsigned first = 0; first <= 0xFF; ++first) {
        bool lead = code_page_932_lead_byte(static_cast<uint8_t>(first));
        for (unsigned second = 0; second <= (lead ? 0xFFu : 0u); ++second) {
            unsigned code = lead ? first << 8 | second : first;
            auto listed = codes.find(code);
            bool read = code_page_932_to_utf8(code_bytes(code), utf8);
            bool agrees = listed == codes.end() ? !read : read && utf8 == utf8_of(listed->second);
            if (!agrees && ++differing <= 20)
                ADD_FAILURE() << "code " << hex(code_bytes(code)) << " reads as "
                              << (read ? hex(utf8) : std::string("nothing")) << ", glibc: "
                              << (listed == codes.end() ? std::string("nothing") : hex(utf8_of(listed->second)));
        }
        if (lead) {
            EXPECT_FALSE(code_page_932_to_utf8(code_bytes(first), utf8)) << "a lead byte alone, " << first;
        }
    }
    EXPECT_EQ(differing, 0u);
}

// Every character from U+0000 to U+10FFFF is written as glibc writes it:
// the one code that reads as it, the code glibc chooses where several or
// none do, or nothing.
TEST(CodePage932, EveryCharacterIsWrittenAsGlibcWritesIt)
{
    std::map<char32_t, unsigned> written;
    std::map<char32_t, int> readers;
    for (const auto& [code, character] : table_codes()) {
        written[character] = code;
        ++readers[character];
    }
    for (const auto& [character, count] : readers) {
        if (count > 1)
            written.erase(character); // the table's choice decides
    }
    for (const Cp932Choice& choice : cp932_choices)
        written[choice.code] = choice.written;
    size_t differing = 0;
    std::string cp932;
    for (char32_t character = 0; character <= 0x10FFFF; ++character) {
        if (character >= 0xD800 && character <= 0xDFFF)
            continue; // no character: UTF-8 has no form of a surrogate
        auto listed = written.find(character);
        bool converted = utf8_to_code_page_932(utf8_of(character), cp932);
        bool agrees = listed == written.end() ? !converted : converted && cp932 == code_bytes(listed->second);
        if (!agrees && ++differing <= 20)
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(character) << " is written as "
                          << (converted ? hex(cp932) : std::string("nothing")) << ", glibc: "
                          << (listed == written.end() ? std::string("nothing") : hex(code_bytes(listed->second)));
    }
    EXPECT_EQ(differing, 0u);
}

// The codes where Windows' tables and glibc's part, spelled out, so that a
// table made again from another glibc cannot move them unseen.
struct Conversion {
    const char* input;
    const char* output; // nullptr: refused
};

using Converter = bool (*)(std::string_view, std::string&);

void expect_conversions(Converter convert, std::initializer_list<Conversion> conversions)
{
    for (const Conversion& conversion : conversions) {
        std::string output;
        bool converted = convert(conversion.input, output);
        EXPECT_EQ(converted, conversion.output != nullptr) << hex(conversion.input);
        if (conversion.output && converted) {
            EXPECT_EQ(output, conversion.output) << hex(conversion.input);
        }
    }
}

TEST(CodePage932, WhereWindowsAndGlibcPartTheAnswerIsGlibcs)
{
    expect_conversions(code_page_932_to_utf8, {
        {"\x81\x5F", "\uFF3C"}, {"\x81\x60", "\uFF5E"}, {"\x81\x61", "\u2225"}, {"\x81\x7C", "\uFF0D"},
        {"\x81\x91", "\uFFE0"}, {"\x81\x92", "\uFFE1"}, {"\x81\xCA", "\uFFE2"}, {"\x5C", "\\"},
        {"\x7E", "~"},          {"\x87\x40", "\u2460"}, {"\xED\x40", "\u7E8A"}, {"\xFA\x40", "\u2170"},
        {"\xEE\xEF", "\u2170"}, {"\xF0\x40", "\uE000"}, {"\x80", nullptr},      {"\xA0", nullptr},
        {"\xFD", nullptr},      {"\xFE", nullptr},      {"\xFF", nullptr},      {"\x85\x40", nullptr},
    });
    expect_conversions(utf8_to_code_page_932, {
        {"\u00A5", "\x5C"},     {"\u203E", "\x7E"},     {"\u2014", "\x81\x5C"}, {"\u2015", "\x81\x5C"},
        {"\u301C", "\x81\x60"}, {"\uFF5E", "\x81\x60"}, {"\u2016", "\x81\x61"}, {"\u2212", "\x81\x7C"},
        {"\u00A2", "\x81\x91"}, {"\u00A3", "\x81\x92"}, {"\u00AC", "\x81\xCA"}, {"\uFFE2", "\x81\xCA"},
        {"\u2235", "\x81\xE6"}, {"\u2252", "\x81\xE0"}, {"\u2160", "\x87\x54"}, {"\u2170", "\xFA\x40"},
        {"\u7E8A", "\xFA\x5C"}, {"\uFA15", "\xFB\x58"}, {"\uE000", "\xF0\x40"}, {"\u0080", nullptr},
        {"\uF8F0", nullptr},    {"\uF8F3", nullptr},    {"\U000E0001", nullptr}, {"\u00E9", nullptr},
    });
}

TEST(CodePage932, WholeTextsConvertOrAreRefusedWhole)
{
    std::string cp932, utf8;
    ASSERT_TRUE(utf8_to_code_page_932("A:\\日記\\ｶﾅ~1.TXT", cp932));
    EXPECT_EQ(cp932, "A:\\\x93\xFA\x8B\x4C\\\xB6\xC5~1.TXT");
    ASSERT_TRUE(code_page_932_to_utf8(cp932, utf8));
    EXPECT_EQ(utf8, "A:\\日記\\ｶﾅ~1.TXT");
    EXPECT_FALSE(utf8_to_code_page_932("日記caf\u00E9", cp932));  // one character without a form
    EXPECT_FALSE(utf8_to_code_page_932("日記\xFF", cp932));       // no UTF-8
    EXPECT_FALSE(utf8_to_code_page_932("a\U000E0041b", cp932));   // a tag character
    EXPECT_FALSE(code_page_932_to_utf8("\x93\xFA\x8B", utf8));    // a pair cut short
    EXPECT_FALSE(code_page_932_to_utf8("AB\x80" "CD", utf8));     // a byte that is no character
    ASSERT_TRUE(code_page_932_to_utf8(std::string("A\0B", 3), utf8));
    EXPECT_EQ(utf8, std::string("A\0B", 3));
    ASSERT_TRUE(code_page_932_to_utf8("", utf8));
    EXPECT_EQ(utf8, "");
}

} // namespace

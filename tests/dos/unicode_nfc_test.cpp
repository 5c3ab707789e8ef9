// Unicode NFC of host names: the cases names meet, and reference pairs that
// scripts/gen-unicode-nfc took from Python's unicodedata.

#include "platform/dos/unicode_nfc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Checks utf8_to_nfc against a table of chosen cases, a list of malformed byte strings and a
// generated table of reference pairs. Expected texts are char8_t literals that pass through text()
// to become the char views the function takes and the results are compared with. Each input gets a
// fresh output string, so no result leaks into the next case.
struct NfcReference {
    const char8_t* input;
    const char8_t* nfc;
};

#include "dos/unicode_nfc_reference.inc"

// The length is found by looking for the first NUL, so a table entry cannot contain U+0000. The
// view stays valid because it points into a string literal.
std::string_view text(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

TEST(UnicodeNfc, CasesThatNamesMeet)
{
    struct Case {
        const char* what;
        const char8_t* input;
        const char8_t* nfc;
    };
    // Marks are sorted by combining class before they compose: in e, U+0302 (class 230), U+0323
    // (class 220) the dot below moves first, giving U+1EB9 and then U+1EC7. Hangul is arithmetic:
    // U+AC00 with trailing U+11A8 is U+AC00 + (0x11A8 - 0x11A7) = U+AC01.
    const Case cases[] = {
        {"ASCII", u8"README.TXT", u8"README.TXT"},
        {"decomposed kana", u8"\u30AB\u3099\u30A4\u30C8\u3099.TXT", u8"\u30AC\u30A4\u30C9.TXT"},
        {"semi-voiced mark", u8"\u30CF\u309A", u8"\u30D1"},
        {"two marks in canonical order", u8"e\u0323\u0302", u8"\u1EC7"},
        {"two marks out of order", u8"e\u0302\u0323", u8"\u1EC7"},
        {"a composed letter and a mark of lower class", u8"\u00EA\u0323", u8"\u1EC7"},
        {"a mark of the same class blocks", u8"a\u0301\u0301", u8"\u00E1\u0301"},
        {"no composite for the pair", u8"a\u0328\u0301", u8"\u0105\u0301"},
        {"mark before any starter", u8"\u0301a", u8"\u0301a"},
        {"Hangul leading and vowel jamo", u8"\u1100\u1161", u8"\uAC00"},
        {"Hangul with a trailing jamo", u8"\u1112\u1161\u11AB", u8"\uD55C"},
        {"Hangul syllable and a trailing jamo", u8"\uAC00\u11A8", u8"\uAC01"},
        {"Hangul syllable that has its trailing jamo", u8"\uAC01\u11A8", u8"\uAC01\u11A8"},
        {"CJK compatibility ideograph", u8"\uF929.TXT", u8"\u6717.TXT"},
        {"OHM SIGN", u8"\u2126", u8"\u03A9"},
        {"ANGSTROM SIGN", u8"\u212B", u8"\u00C5"},
        {"composition exclusion", u8"\u0958", u8"\u0915\u093C"},
        {"a non-starter decomposition", u8"\u0344", u8"\u0308\u0301"},
        {"already NFC", u8"\u65E5\u672C\u8A9E \u30C6\u30AD\u30B9\u30C8 caf\u00E9",
         u8"\u65E5\u672C\u8A9E \u30C6\u30AD\u30B9\u30C8 caf\u00E9"},
        {"outside the basic plane", u8"\U0001F600\U0002F800", u8"\U0001F600\u4E3D"},
        {"noncharacters stay, and letters around them compose", u8"e\u0301\uFFFFe\u0301\uFDD0\U0010FFFF",
         u8"\u00E9\uFFFF\u00E9\uFDD0\U0010FFFF"},
        {"a code point not yet assigned is a starter", u8"a\u0378\u0301", u8"a\u0378\u0301"},
        {"empty", u8"", u8""},
    };
    for (const Case& c : cases) {
        std::string nfc;
        ASSERT_TRUE(utf8_to_nfc(text(c.input), nfc)) << c.what;
        EXPECT_EQ(nfc, text(c.nfc)) << c.what;
    }
}

TEST(UnicodeNfc, RefusesWhatIsNoUtf8)
{
    // Plain char literals, since these bytes are deliberately not UTF-8. ED A0 80 would decode to
    // U+D800 and F4 90 80 80 to U+110000, the first value past the range.
    const char* cases[] = {
        "caf\xC3",             // cut short
        "\xC3Z",               // a lead byte without its continuation
        "\x80",                // a continuation byte alone
        "\xC0\xAF",            // overlong "/"
        "\xE0\x80\xAF",        // overlong "/" in three bytes
        "\xED\xA0\x80",        // a surrogate
        "\xF4\x90\x80\x80",    // past U+10FFFF
        "\xFF",
    };
    for (const char* input : cases) {
        std::string nfc;
        // Only the refusal is checked; what the output holds afterwards is left open.
        EXPECT_FALSE(utf8_to_nfc(input, nfc)) << input;
    }
}

TEST(UnicodeNfc, AgreesWithUnicodedata)
{
    // Doubles as the pair's index in failure messages and the total checked at the end.
    size_t checked = 0;
    for (const NfcReference& pair : nfc_reference) {
        std::string nfc;
        ASSERT_TRUE(utf8_to_nfc(text(pair.input), nfc)) << checked;
        EXPECT_EQ(nfc, text(pair.nfc)) << "pair " << checked;
        ++checked;
    }
    // An empty or cut-short table would let the loop pass without proving much, so at least 2001
    // pairs must have run.
    EXPECT_GT(checked, 2000u);
}

} // namespace

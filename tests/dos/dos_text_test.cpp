// A host text to the drive's form a piece at a time: every way of cutting
// it gives what the whole text gives, refusals at the same place.

#include "platform/dos/dos_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Converted {
    bool ok;
    std::string dos;
    std::string refused; // place_text of the refusal
    std::vector<std::string> changed;
};

std::vector<std::string> texts_of(const std::vector<TextPlace>& places)
{
    std::vector<std::string> texts;
    for (const TextPlace& place : places)
        texts.push_back(place_text(place));
    return texts;
}

Converted in_pieces(const std::string& host, size_t piece)
{
    DosTextEncoder encoder;
    Converted out{true, "", "", {}};
    TextPlace place;
    std::vector<TextPlace> changed;
    for (size_t at = 0; at < host.size() && out.ok; at += piece)
        out.ok = encoder.add(std::string_view(host).substr(at, piece), out.dos, place, changed);
    out.ok = out.ok && encoder.finish(place);
    out.changed = texts_of(changed);
    if (!out.ok)
        out.refused = place_text(place);
    return out;
}

TEST(DosTextEncoder, EveryCutGivesWhatTheWholeTextGives)
{
    const std::string texts[] = {
        "10 PRINT \"表計算\"\n20 END\r\n30 REM ≒〜‖\n", // 〜 and ‖ come back as ～ and ∥
        "\n\r\n\r\r\n\xC2\xA5\xE2\x82\xAC", // ¥ and € (no form in code page 932)
        "A\n\xF0\x9F\x98\x80",               // an emoji at the end
        "10 ' \x95\\\n",                     // Shift-JIS, no UTF-8
        "\xE8\xA1",                          // a character cut by the end of the text
        "\xE8\xA1Z",                         // one whose rest never comes
    };
    for (const std::string& text : texts) {
        std::string whole;
        TextPlace place;
        std::vector<TextPlace> changed;
        bool ok = text_to_dos(text, false, whole, place, changed);
        std::string refused = ok ? "" : place_text(place);
        for (size_t piece = 1; piece <= 7; ++piece) {
            Converted cut = in_pieces(text, piece);
            EXPECT_EQ(cut.ok, ok) << text << " in pieces of " << piece;
            EXPECT_EQ(cut.refused, refused) << text << " in pieces of " << piece;
            if (ok) {
                EXPECT_EQ(cut.dos, whole) << text << " in pieces of " << piece;
                EXPECT_EQ(cut.changed, texts_of(changed)) << text << " in pieces of " << piece;
            }
        }
    }
    std::string dos;
    TextPlace place;
    ASSERT_TRUE(text_to_dos("10 PRINT \"表\"\n", true, dos, place));
    EXPECT_EQ(dos, "10 PRINT \"\x95\x5c\"\r\n\x1a");
}

} // namespace

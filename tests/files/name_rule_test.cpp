// The one 8.3 name rule, asked the way the server asks it (the 11 packed
// bytes a create or a rename brings) and the way kobc asks it (a name as
// text, before it is packed and sent): the server takes a packed name
// exactly when it is the packing of a name kobc takes. So kobc never sends
// a name the server refuses, nor refuses one the server would make. Every
// byte value in every position, and Shift-JIS leads with every byte after.

#include "files/name_check.h"
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

PackedDosName packed(const std::string& eleven)
{
    PackedDosName bytes;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(eleven[i]);
    return bytes;
}

// What kobc makes of the packed name's text: a name it takes, packed back
// to the same bytes.
bool kobc_sends(const PackedDosName& name)
{
    std::string text = unpack_short_name(name.data());
    return valid_short_name(text) && pack_short_name(text) == name;
}

TEST(NameRule, KobcAndTheServerAnswerEveryByteInEveryPositionAlike)
{
    for (size_t position = 0; position < 11; ++position) {
        for (int byte = 0; byte < 256; ++byte) {
            PackedDosName name = packed("ABCDEFGHTXT");
            name[position] = static_cast<uint8_t>(byte);
            EXPECT_EQ(packed_name_is_valid(name.data()), kobc_sends(name))
                << "byte " << std::hex << byte << " at " << std::dec << position;
        }
    }
}

TEST(NameRule, AShiftJisLeadTakesOnlyATrailByteAfterIt)
{
    for (int lead : {0x81, 0x9F, 0xE0, 0xFC}) {
        for (int trail = 0; trail < 256; ++trail) {
            PackedDosName name = packed("A  " "     TXT");
            name[1] = static_cast<uint8_t>(lead);
            name[2] = static_cast<uint8_t>(trail);
            bool expected = trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
            EXPECT_EQ(packed_name_is_valid(name.data()), expected) << std::hex << lead << " " << trail;
            EXPECT_EQ(kobc_sends(name), expected) << std::hex << lead << " " << trail;
        }
    }
}

// Written out by hand, so that a change of the rule shows here and not only
// as a change of both answers at once.
TEST(NameRule, NamesAndTheirPackedFormsByHand)
{
    const struct {
        std::string text;
        std::string packed;
        bool valid;
    } cases[] = {
        {"README", "README     ", true},
        {"A.B", "A       B  ", true},
        {"\x95\x5C.TXT", "\x95\x5C      TXT", true}, // 表, trail byte 5Ch
        {"A\xA1.TXT", "A\xA1      TXT", true},       // half-width katakana
        {"A\x7F.TXT", "A\x7F      TXT", false},      // DEL
        {"A\x80.TXT", "A\x80      TXT", false},      // no character of code page 932
        {"A\xA0.TXT", "A\xA0      TXT", false},
        {"A\xFD.TXT", "A\xFD      TXT", false},
        {"A\xFF.TXT", "A\xFF      TXT", false},
        {"A B.TXT", "A B     TXT", false},
        {"ABCDEFG\x95", "ABCDEFG\x95   ", false},    // a pair cut by the end of the base name
    };
    for (const auto& one : cases) {
        EXPECT_EQ(valid_short_name(one.text), one.valid) << one.text;
        EXPECT_EQ(packed_name_is_valid(packed(one.packed).data()), one.valid) << one.text;
        if (one.valid) {
            EXPECT_EQ(pack_short_name(one.text), packed(one.packed)) << one.text;
            EXPECT_EQ(unpack_short_name(packed(one.packed).data()), one.text);
        }
    }
}

} // namespace

// The model's own name rules against names and packed forms written out by
// hand: the model checks the server's names with these, so they are
// checked here against nothing but the table.

#include "model/dos_text.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(ModelNames, ShortNamesAndTheirPackedFormsByHand)
{
    const struct {
        std::string_view name;
        bool valid;
        std::string_view packed; // for a valid name
    } cases[] = {
        {"README.TXT", true, "README  TXT"},
        {"A", true, "A          "},
        {"ABCDEFGH.ABC", true, "ABCDEFGHABC"},
        {"..", false, ""}, // no name: the parent, packed as below
        {"\x95\x5C.TXT", true, "\x95\x5C      TXT"}, // 表, its trail byte a backslash
        {"\x91\x7A", true, "\x91\x7A         "},     // 想, its trail byte a lower-case z
        {"\xB6\xC5", true, "\xB6\xC5         "},     // half-width katakana
        {"ABCDEFGHI", false, ""},
        {"A.ABCD", false, ""},
        {"A.", false, ""},
        {".TXT", false, ""},
        {"A.B.C", false, ""},
        {"A B", false, ""},
        {"A\x7F", false, ""},
        {"A\x80", false, ""},
        {"A\xA0", false, ""},
        {"A\xFD", false, ""},
        {"A\x81", false, ""},     // a lead byte at the end
        {"A\x81\x20", false, ""}, // a lead byte and no trail byte
        {"A*", false, ""},
        {"A?", false, ""},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(short_name_valid(one.name), one.valid) << printable(one.name);
        if (one.valid) {
            EXPECT_EQ(pack_short(one.name), packed(one.packed)) << printable(one.name);
        }
    }
    EXPECT_EQ(pack_short(".."), packed("..         "));
    EXPECT_EQ(pack_short("."), packed(".          "));
}

TEST(ModelNames, NamesAClientMayMakeByHand)
{
    const struct {
        std::string_view packed;
        bool valid;
    } cases[] = {
        {"README  TXT", true},  {"A          ", true},  {"\x95\x5C      TXT", true},
        {"        TXT", false}, {"A B     TXT", false}, {"A       T X", false},
        {"A.      TXT", false}, {"A\x7F      TXT", false}, {"A\x80      TXT", false},
        {"A\xA0      TXT", false}, {"A\xFF      TXT", false}, {"ABCDEFG\x95TXT", false}, // a pair cut by the field's end
        {"A\x81\x7F     TXT", false},
    };
    for (const auto& one : cases)
        EXPECT_EQ(client_name_valid(packed(one.packed)), one.valid) << printable(one.packed);
}

TEST(ModelNames, ThePathTheServerBuildsByHand)
{
    EXPECT_EQ(name_path("A:\\", packed("README  TXT")), "A:\\README.TXT");
    EXPECT_EQ(name_path("A:\\SUB", packed("MAKEFILE   ")), "A:\\SUB\\MAKEFILE.");
    EXPECT_EQ(name_path("A:\\SUB", packed("A B     TXT")), "A:\\SUB\\A.TXT");
}

} // namespace
} // namespace model

// Names, wildcards, stored attributes, dates and the free-space registers,
// through the helpers the virtual DOS is built from.

#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_free_space.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include "dos_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string packed_text(const PackedDosName& packed) { return std::string(packed.begin(), packed.end()); }

TEST(DosNames, HostNamesInCodePage932)
{
    struct Case {
        std::string host;
        bool representable;
        std::string dos;
    };
    const Case cases[] = {
        {"readme.txt", true, "readme.txt"},
        {"表.txt", true, "\x95\x5C.txt"},   // trail byte 5Ch
        {"想.txt", true, "\x91\x7A.txt"},   // trail byte 7Ah, a lower-case z
        {"日記.txt", true, "\x93\xFA\x8B\x4C.txt"},
        {"ｶﾅ", true, "\xB6\xC5"},            // half-width katakana: one byte each
        {"caf\xC3\xA9", false, ""},          // é has no form in code page 932
        {"\xF0\x9F\x98\x80", false, ""},     // nor has an emoji
        {"bad\xFF", false, ""},              // not UTF-8 at all
    };
    for (const Case& c : cases) {
        std::string dos;
        EXPECT_EQ(host_name_to_dos(c.host, dos), c.representable) << c.host;
        if (c.representable) {
            EXPECT_EQ(dos, c.dos) << c.host;
            std::string back;
            EXPECT_TRUE(dos_name_to_host(dos, back));
            EXPECT_EQ(back, c.host);
        }
    }
}

// One host name however it is spelled: NFC first, then each JIS character
// that Unicode spells twice as its one code page 932 character.
TEST(DosNames, HostNamesInNfcAndOneSpellingOfEachJisCharacter)
{
    struct Case {
        std::string host;
        std::string dos;
    };
    const Case cases[] = {
        {"ガイド.TXT", "\x83K\x83" "C\x83h.TXT"}, // ガイド
        {"ガイド.TXT", "\x83K\x83" "C\x83h.TXT"}, // ガイド decomposed
        {"\u301C.TXT", "\x81`.TXT"},  // WAVE DASH
        {"\uFF5E.TXT", "\x81`.TXT"},  // FULLWIDTH TILDE
        {"\u2016", "\x81" "a"},       // DOUBLE VERTICAL LINE
        {"\u2225", "\x81" "a"},       // PARALLEL TO
        {"\u2212", "\x81|"},          // MINUS SIGN
        {"\uFF0D", "\x81|"},          // FULLWIDTH HYPHEN-MINUS
        {"\u00A2", "\x81\x91"},      // CENT SIGN
        {"\uFFE0", "\x81\x91"},
        {"\u00A3", "\x81\x92"},      // POUND SIGN
        {"\uFFE1", "\x81\x92"},
        {"\u00AC", "\x81\xCA"},      // NOT SIGN
        {"\uFFE2", "\x81\xCA"},
        {"\u2014", "\x81\x5C"},      // EM DASH
        {"\u2015", "\x81\x5C"},      // HORIZONTAL BAR
        {"\u212B", "\x81\xF0"},      // ANGSTROM SIGN, whose NFC is U+00C5
        {"\u00C5", "\x81\xF0"},
        {"\uFA15", "\xFB\x58"},      // a compatibility ideograph whose NFC has no other form
        {"\u51DE", "\xFB\x58"},
        {"\uF929", "\x98N"},          // a compatibility ideograph: its NFC U+6717 has a form of its own
        {"\u2126", "\x83\xB6"},      // OHM SIGN is Ω
    };
    for (const Case& c : cases) {
        std::string dos;
        EXPECT_TRUE(host_name_to_dos(c.host, dos)) << c.host;
        EXPECT_EQ(dos, c.dos) << c.host;
    }
    std::string dos;
    EXPECT_FALSE(host_name_to_dos("a\U000E0001b", dos)); // a tag character, which iconv would drop
}

// Whatever name DOS creates is a DOS name again when listed, and reads back
// as the host name it made (or as its NFC).
TEST(DosNames, EveryNameDosCreatesIsADosNameAgain)
{
    size_t characters = 0;
    for (unsigned first = 0x01; first <= 0xFF; ++first) {
        for (unsigned second = 0x40; second <= 0xFC; ++second) {
            std::string name(1, static_cast<char>(first));
            if (sjis_lead_byte(static_cast<uint8_t>(first)))
                name += static_cast<char>(second);
            std::string host;
            if (dos_name_to_host(name, host)) {
                ++characters;
                std::string dos;
                ASSERT_TRUE(host_name_to_dos(host, dos)) << host;
                std::string back;
                ASSERT_TRUE(dos_name_to_host(dos, back)) << host;
                std::string nfc;
                ASSERT_TRUE(utf8_to_nfc(host, nfc));
                EXPECT_TRUE(back == host || back == nfc) << host;
            }
            if (!sjis_lead_byte(static_cast<uint8_t>(first)))
                break;
        }
    }
    EXPECT_GT(characters, 9000u);
}

TEST(DosNames, UpperCaseLeavesShiftJisPairsAlone)
{
    EXPECT_EQ(dos_upper("readme.txt"), "README.TXT");
    EXPECT_EQ(dos_upper("\x91\x7A.txt"), "\x91\x7A.TXT");          // 想 stays 91h 7Ah
    EXPECT_EQ(dos_upper("a\x95\x5C" "b"), "A\x95\x5C" "B");        // 表 between two letters
    EXPECT_EQ(dos_upper("\xB6z"), "\xB6Z");                        // a katakana byte is no lead byte
}

TEST(DosNames, ShortNameRules)
{
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"A", true},
        {"README.TXT", true},
        {"ABCDEFGH.IJK", true},
        {"MAKEFILE", true},
        {"\x93\xFA\x8B\x4C.TXT", true},      // 日記.TXT
        {"\x95\x5C\x95\x5C\x95\x5C\x95\x5C", true}, // four pairs: 8 bytes
        {"\x95\x7C.TXT", true},            // a trail byte 7Ch is no "|"
        {"\x95\x5C|.TXT", false},           // a real "|" is refused
        {"ABCDEFGHI", false},               // base name too long
        {"A.BCDE", false},                  // extension too long
        {".PROFILE", false},                // no base name
        {"A.", false},                      // a dot without extension
        {"A.B.C", false},                   // a second dot
        {"A B", false},
        {"A*", false},
        {"A?", false},
        {"A+B", false},
        {"A,B", false},
        {"A;B", false},
        {"A=B", false},
        {"A[B]", false},
        {"A\"B", false},
        {"A\x01", false},
        {"\x95", false},                    // a lead byte without its trail
        {".", false},
        {"..", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_short_name(c.name), c.valid) << c.name;
}

// The one reason a name is refused, for the server and kobc alike.
TEST(DosNames, EachRefusedNameHasItsFault)
{
    struct Case {
        const char* name;
        DosNameFault fault;
        uint8_t byte;
    };
    const Case cases[] = {
        {"README.TXT", DosNameFault::none, 0},
        {"\x95\x5C.TXT", DosNameFault::none, 0}, // the trail byte 5Ch of 表
        {"", DosNameFault::empty, 0},
        {".TXT", DosNameFault::empty, 0},
        {"A B", DosNameFault::refused_byte, ' '},
        {"A*.TXT", DosNameFault::refused_byte, '*'},
        {"TAB\tX", DosNameFault::refused_byte, '\t'},
        {"A.B.C", DosNameFault::second_dot, '.'},
        {"NINECHARS", DosNameFault::too_long, 0},
        {"A.TEXT", DosNameFault::too_long, 0},
        {"NAME.", DosNameFault::ends_with_dot, 0},
        {"AB\x95", DosNameFault::cut_pair, 0x95},
    };
    for (const Case& c : cases) {
        DosNameCheck check = check_short_name(c.name);
        EXPECT_EQ(check.fault, c.fault) << c.name;
        EXPECT_EQ(check.byte, c.byte) << c.name;
        EXPECT_EQ(valid_short_name(c.name), c.fault == DosNameFault::none) << c.name;
    }
}

// Text goes one character at a time, without NFC: a compatibility
// ideograph keeps its own bytes.
TEST(DosNames, TextCharactersConvertBothWays)
{
    std::string dos, utf8;
    ASSERT_TRUE(utf8_character_to_dos(U'\u65E5', dos)); // 日
    EXPECT_EQ(dos, "\x93\xFA");
    ASSERT_TRUE(utf8_character_to_dos(U'\u301C', dos)); // WAVE DASH, as its one JIS character
    EXPECT_EQ(dos, "\x81\x60");
    EXPECT_FALSE(utf8_character_to_dos(U'\U0001F600', dos));
    ASSERT_TRUE(dos_character_to_utf8("\xFA\xE0", utf8));
    std::string back;
    ASSERT_TRUE(utf8_character_to_dos(U'\uF929', back)); // what FA E0 reads as
    EXPECT_EQ(utf8, "\xEF\xA4\xA9");
    EXPECT_EQ(back, "\xFA\xE0");
    EXPECT_FALSE(dos_character_to_utf8("\x81", utf8)); // a lead byte alone
}

TEST(DosNames, PackedFormsAndPatterns)
{
    EXPECT_EQ(packed_text(pack_short_name("README.TXT")), "README  TXT");
    EXPECT_EQ(packed_text(pack_short_name("MAKEFILE")), "MAKEFILE   ");
    EXPECT_EQ(packed_text(pack_short_name(".")), ".          ");
    EXPECT_EQ(packed_text(pack_short_name("..")), "..         ");
    EXPECT_EQ(drop_trailing_dot("MAKEFILE."), "MAKEFILE");
    EXPECT_EQ(drop_trailing_dot(".."), "..");

    struct Case {
        std::string pattern;
        bool valid;
        std::string packed;
    };
    const Case cases[] = {
        {"*.*", true, "???????????"},
        {"????????.???", true, "???????????"},
        {"*", true, "????????   "},
        {"a*.t?t", true, "A???????T?T"},
        {"READ*ME.TXT", true, "READ????TXT"}, // what follows a star in its part is ignored
        {"FOO.", true, "FOO        "},
        {"\x95\x5C*.*", true, "\x95\x5C?????????"},
        {"ABCDEFGHI.TXT", false, ""},
        {".TXT", false, ""},
        {"A.B.C", false, ""},
        {"A|B", false, ""},
    };
    for (const Case& c : cases) {
        PackedDosName packed;
        EXPECT_EQ(pack_pattern(c.pattern, packed), c.valid) << c.pattern;
        if (c.valid) {
            EXPECT_EQ(packed_text(packed), c.packed) << c.pattern;
        }
    }

    PackedDosName all;
    ASSERT_TRUE(pack_pattern("*.*", all));
    EXPECT_TRUE(packed_matches(all, pack_short_name(".")));
    EXPECT_TRUE(packed_matches(all, pack_short_name("MAKEFILE")));
    PackedDosName no_extension;
    ASSERT_TRUE(pack_pattern("*", no_extension));
    EXPECT_TRUE(packed_matches(no_extension, pack_short_name("MAKEFILE")));
    EXPECT_FALSE(packed_matches(no_extension, pack_short_name("README.TXT")));
}

// user.DOSATTRIB as Samba writes it: the text form and binary versions 1 to 5.
TEST(DosAttrib, SambaForms)
{
    auto bytes = [](std::initializer_list<int> list) {
        std::vector<uint8_t> out;
        for (int b : list)
            out.push_back(static_cast<uint8_t>(b));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        bool valid;
        uint32_t attributes;
    };
    const Case cases[] = {
        {"text", bytes({'0', 'x', '2', '2'}), true, 0x22},
        {"text with terminator", bytes({'0', 'x', '2', '6', 0}), true, 0x26},
        {"text, one digit", bytes({'0', 'x', '2'}), true, 0x02},
        {"text, not hex", bytes({'0', 'x', 'z'}), false, 0},
        // "0x20" NUL, pad, version 1, level 1, pad, attrib 22h, ea_size, sizes and times.
        {"version 1", bytes({'0', 'x', '2', '2', 0, 0, 1, 0, 1, 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0, 0}), true, 0x22},
        // Version 2: a flags word before the attribute.
        {"version 2", bytes({'0', 'x', '2', '2', 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0}), true, 0x22},
        // Version 3: valid flags (attrib, create time), attribute 26h.
        {"version 3", bytes({'0', 'x', '2', '6', 0, 0, 3, 0, 3, 0, 0, 0, 0x11, 0, 0, 0, 0x26, 0, 0, 0}), true, 0x26},
        // Version 4 as Samba 4.x writes it.
        {"version 4", bytes({'0', 'x', '2', '0', 0, 0, 4, 0, 4, 0, 0, 0, 0x11, 0, 0, 0, 0x20, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         true, 0x20},
        // Version 5 as current Samba writes it: an empty hex text.
        {"version 5", bytes({0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0, 0, 0, 0x02, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), true, 0x02},
        // Version 5 whose attribute word is not marked valid: the hex text counts.
        {"version 5, attribute not valid", bytes({'0', 'x', '4', 0, 5, 0, 5, 0, 0x10, 0, 0, 0, 0x02, 0, 0, 0}), true,
         0x04},
        {"unknown version", bytes({0, 0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), false, 0},
        {"cut short", bytes({0, 0, 5, 0, 5, 0, 0, 0, 0x11, 0}), false, 0},
    };
    for (const Case& c : cases) {
        uint32_t attributes = 0xDEAD;
        EXPECT_EQ(parse_dos_attrib(c.value.data(), c.value.size(), attributes), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(attributes, c.attributes) << c.what;
        }
    }
}

TEST(DosStamps, PackedLocalTimeClampedToTheDosRange)
{
    struct Case {
        time_t host;
        uint16_t time;
        uint16_t date;
    };
    const Case cases[] = {
        {local_time(2024, 3, 15, 13, 45, 31), 13 << 11 | 45 << 5 | 15, 44 << 9 | 3 << 5 | 15},
        {local_time(1980, 1, 1), 0, 1 << 5 | 1},
        {local_time(1979, 12, 31, 23, 59, 59), 0, 1 << 5 | 1},
        {0, 0, 1 << 5 | 1},
        {local_time(2107, 12, 31, 23, 59, 58), 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
        {local_time(2120, 6, 1), 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
    };
    for (const Case& c : cases) {
        DosStamp stamp = dos_stamp_from_host(c.host);
        EXPECT_EQ(stamp.time, c.time) << c.host;
        EXPECT_EQ(stamp.date, c.date) << c.host;
    }
    EXPECT_EQ(host_time_from_dos({13 << 11 | 45 << 5 | 15, 44 << 9 | 3 << 5 | 15}), local_time(2024, 3, 15, 13, 45, 30));
}

TEST(DosFreeSpace, RegistersFitAndAreCappedAsDosCapsThem)
{
    constexpr uint64_t KiB = 1024;
    constexpr uint64_t MiB = 1024 * KiB;
    constexpr uint64_t GiB = 1024 * MiB;
    struct Case {
        uint64_t total;
        uint64_t free;
        uint16_t sectors_per_cluster;
        uint16_t free_clusters;
        uint16_t total_clusters;
    };
    const Case cases[] = {
        {10 * MiB, 4 * MiB, 1, 8192, 20480},
        {32 * MiB - 512, 32 * MiB - 512, 1, 65535, 65535},
        {32 * MiB, 32 * MiB, 2, 32768, 32768}, // 65536 sectors: one too many for a cluster each
        {33 * MiB, 1 * MiB, 2, 1024, 33792},
        {1 * GiB, 512 * MiB, 64, 16384, 32768},
        {500 * GiB, 100 * GiB, 64, 65535, 65535}, // capped: a large disk shows 2 GiB
        {0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        FreeSpace space = dos_free_space_from_bytes(c.total, c.free);
        EXPECT_EQ(space.bytes_per_sector, 512) << c.total;
        EXPECT_EQ(space.sectors_per_cluster, c.sectors_per_cluster) << c.total;
        EXPECT_EQ(space.free_clusters, c.free_clusters) << c.total;
        EXPECT_EQ(space.total_clusters, c.total_clusters) << c.total;
        uint16_t spc = space.sectors_per_cluster;
        EXPECT_TRUE(spc != 0 && (spc & (spc - 1)) == 0 && spc <= 64) << c.total;
    }
}

} // namespace

#pragma once
// DOS names: code page 932 bytes, 8.3 form, upper case and wildcards.
//
// Host names are UTF-8; DOS names are code page 932 (Shift-JIS), converted
// as glibc's iconv "CP932" converts them, on every host
// (platform/host/code_page_932.h). A host name is put into Unicode NFC first (so
// a compatibility ideograph that code page 932 also has unified, FA E0 or
// U+F929, lists as the unified one, 98 4E), and the JIS characters that
// Unicode spells twice (WAVE DASH U+301C and FULLWIDTH TILDE U+FF5E, MINUS
// SIGN U+2212 and U+FF0D, ...) both give their one code page 932 character.
// A Shift-JIS lead byte (81h-9Fh, E0h-FCh) and the byte after it are one
// character: its trail byte is never a separator, never a refused byte and
// never upper-cased (想 is 91h 7Ah and stays so).
// Names are compared and ordered in their packed 11-byte form, as DOS keeps
// them in a directory: base name and extension, each padded with spaces.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using PackedDosName = std::array<uint8_t, 11>;

// The one test of a Shift-JIS pair, for the server and the client alike
// (the lead byte's range is code_page_932_lead_byte's, which the console
// shares).
bool sjis_lead_byte(uint8_t byte);
bool sjis_trail_byte(uint8_t byte); // 40h-FCh but 7Fh

// UTF-8 to code page 932 and back; false when a character has no form in
// the other set (or the input is not valid in its own). DOS to host is the
// plain conversion: a name DOS creates is stored as glibc spells it.
[[nodiscard]] bool host_name_to_dos(std::string_view host_name, std::string& dos_name);
[[nodiscard]] bool dos_name_to_host(std::string_view dos_name, std::string& host_name);

// One character of text, not a name: no NFC, the respellings above kept.
// False when it has no form in the other set (or the bytes are no one
// character of code page 932).
[[nodiscard]] bool utf8_character_to_dos(char32_t code, std::string& dos_bytes);
[[nodiscard]] bool dos_character_to_utf8(std::string_view dos_bytes, std::string& utf8);

// ASCII letters to upper case, every byte of a Shift-JIS pair left alone.
std::string dos_upper(std::string_view name);

// A byte DOS refuses in a name: controls (DEL too), space and
// "*+,/:;<=>?[\]|, and 80h, A0h and FDh-FFh, which are no character of code
// page 932. Wildcards are refused here too; patterns allow them separately.
// Outside a Shift-JIS pair only: a trail byte is never refused.
bool dos_byte_refused(uint8_t byte);

// Why a name is no 8.3 name, for the server and the client alike.
enum class DosNameFault : uint8_t {
    none,
    empty,         // no base name at all
    refused_byte,  // `byte` is one DOS refuses in a name
    second_dot,    // a dot after the one before the extension
    too_long,      // more than 8 bytes of base name or 3 of extension
    ends_with_dot, // a dot with no extension after it
    cut_pair,      // a Shift-JIS lead byte without a trail byte after it
};

struct DosNameCheck {
    DosNameFault fault = DosNameFault::none;
    uint8_t byte = 0; // the refused byte
};

// An 8.3 name: 1-8 bytes of base name, optionally a dot and 1-3 bytes of
// extension, no second dot, no refused byte, no Shift-JIS pair cut short.
// "." and ".." are not names.
DosNameCheck check_short_name(std::string_view name);
bool valid_short_name(std::string_view name);

// The name without one trailing dot ("MAKEFILE." is MAKEFILE), as DOS reads
// it. "." and ".." stay as they are.
std::string_view drop_trailing_dot(std::string_view name);

// The packed form of a valid short name, or of "." and "..". Of a longer
// name, what each field holds (a Shift-JIS pair never cut).
PackedDosName pack_short_name(std::string_view name);

// True when the 11 bytes are one valid packed 8.3 name: a base name of 1 to
// 8 bytes and an extension of 0 to 3, each left-aligned and padded with
// spaces, no byte that check_short_name refuses, no dot and no Shift-JIS
// pair cut. The same rule as check_short_name, for a name in packed form.
bool packed_short_name_valid(const uint8_t* packed);

// "NAME.EXT" from the packed form ("." and ".." as they are); the bytes as
// they stand, not checked.
std::string unpack_short_name(const uint8_t* packed);

// A find pattern in packed form: "*" fills the rest of its part with "?",
// so "*.*" and "????????.???" match everything. The pattern is upper-cased
// first. False when the pattern is no 8.3 name even with its wildcards.
[[nodiscard]] bool pack_pattern(std::string_view pattern, PackedDosName& packed);

// "?" in the pattern matches any byte, every other byte itself.
bool packed_matches(const PackedDosName& pattern, const PackedDosName& name);

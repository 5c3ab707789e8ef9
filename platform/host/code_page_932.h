#pragma once
// Code page 932 (Shift-JIS as Microsoft extended it: NEC's row 13, the IBM
// and NEC-selected IBM rows, the user area as private use) and UTF-8.
//
// The pocket computer must get the same names whatever host kob runs on,
// so every build answers what glibc's iconv "CP932" answers, code for code
// (tests/host/code_page_932_table.inc pins the table on every platform):
// - unix_code_page_932.cpp: glibc's iconv itself (the tag characters
//   U+E0000-E007F, which it drops without a word, refused here);
// - windows_code_page_932.cpp: MultiByteToWideChar and WideCharToMultiByte
//   on code page 932, strict (no best fit, no default character), with
//   the codes where Windows' tables differ from glibc's mapped explicitly:
//   80h, A0h, FDh-FFh read as nothing; the characters several codes read as
//   written as glibc writes them; U+00A2, U+00A3, U+00A5, U+00AC, U+2014,
//   U+2016, U+203E, U+2212 and U+301C written as their code page 932
//   look-alikes, as glibc writes them.

#include <cstdint>
#include <string>
#include <string_view>

// A byte that starts a two-byte character: 81h-9Fh, E0h-FCh.
constexpr bool code_page_932_lead_byte(uint8_t byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The whole text converted; false when a character has no form in the other
// set, or the input is not valid in its own (a lead byte cut short, a code
// that reads as nothing, bytes that are no UTF-8).
[[nodiscard]] bool utf8_to_code_page_932(std::string_view utf8, std::string& cp932);
[[nodiscard]] bool code_page_932_to_utf8(std::string_view cp932, std::string& utf8);

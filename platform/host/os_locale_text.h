#pragma once
// The host's side of locale_text.h: which character set text typed on the
// host is in, and the conversions into and out of it that are not UTF-8's.
// - unix_locale_text.cpp: the locale of LC_CTYPE (nl_langinfo(CODESET)),
//   converted by iconv;
// - windows_locale_text.cpp: the ANSI code page (GetACP), in which a
//   program's arguments arrive, converted by MultiByteToWideChar and
//   WideCharToMultiByte without best fit; code page 932 as every build
//   converts it (code_page_932.h).

#include <string>
#include <string_view>

// The character set's name as the host names it ("EUC-JP", "CP1252"...);
// the C and POSIX locales (plain ASCII, which has no Japanese) and the UTF-8
// code page give "UTF-8".
const char* os_locale_charset();

// The whole text converted from or into a character set other than UTF-8;
// false when any of it does not convert.
[[nodiscard]] bool os_locale_text_to_utf8(std::string_view text, std::string& utf8);
[[nodiscard]] bool os_utf8_to_locale_text(std::string_view utf8, std::string& text);

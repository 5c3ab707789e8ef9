#pragma once
// Text typed on the host: command-line arguments are in the locale's
// character set. The C and POSIX locales read as UTF-8, which is what the
// names of a Linux file system are nearly always written in.

#include <string>
#include <string_view>

// The locale's character set as the host names it (os_locale_text.h), the
// C and POSIX locales (plain ASCII, which has no Japanese) counting as
// "UTF-8".
const char* locale_charset();

// Whether that is UTF-8.
bool locale_is_utf8();

// The text in UTF-8; false when it is not valid in the locale's character set.
[[nodiscard]] bool locale_text_to_utf8(std::string_view text, std::string& utf8);

// UTF-8 text in the locale's character set; false when a character has no
// form there (or the text is no valid UTF-8).
[[nodiscard]] bool utf8_to_locale_text(std::string_view utf8, std::string& text);

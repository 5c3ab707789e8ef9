#pragma once
// Text in a Windows code page (UTF-8 among them) and Windows' UTF-16,
// strictly: the Windows backends' one way between bytes and the wide calls.
// Built on Windows only.

#include <string>
#include <string_view>

// False when the input is not valid in its own set (a byte that starts no
// character, a lone surrogate) or a character has no form in the other: no
// best fit, no default character.
[[nodiscard]] bool code_page_to_wide(unsigned code_page, std::string_view text, std::wstring& wide);
[[nodiscard]] bool wide_to_code_page(unsigned code_page, std::wstring_view wide, std::string& text);

[[nodiscard]] bool utf8_to_wide(std::string_view utf8, std::wstring& wide);
[[nodiscard]] bool wide_to_utf8(std::wstring_view wide, std::string& utf8);

#pragma once
// UTF-8 and Windows' UTF-16, strictly: the Windows backends' one way between
// the project's UTF-8 and the wide calls. Built on Windows only.

#include <string>
#include <string_view>

// False when the input is no valid UTF-8 (or UTF-16: a lone surrogate).
[[nodiscard]] bool utf8_to_wide(std::string_view utf8, std::wstring& wide);
[[nodiscard]] bool wide_to_utf8(std::wstring_view wide, std::string& utf8);

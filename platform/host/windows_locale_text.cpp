// Text typed on Windows is in the ANSI code page, in which a program's
// arguments arrive (os_locale_text.h).

#include "platform/host/os_locale_text.h"

#include "platform/host/code_page_932.h"
#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <cstdio>

namespace {

bool ansi_to_wide(std::string_view text, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) == length;
}

bool wide_to_ansi(std::wstring_view wide, std::string& text)
{
    text.clear();
    if (wide.empty())
        return true;
    int size = static_cast<int>(wide.size());
    BOOL defaulted = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &defaulted);
    if (length <= 0 || defaulted)
        return false;
    text.resize(static_cast<size_t>(length));
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, text.data(), length, nullptr,
                               &defaulted) == length &&
           !defaulted;
}

} // namespace

const char* os_locale_charset()
{
    static char name[16];
    UINT code_page = GetACP();
    if (code_page == CP_UTF8)
        return "UTF-8";
    std::snprintf(name, sizeof name, "CP%u", code_page);
    return name;
}

bool os_locale_text_to_utf8(std::string_view text, std::string& utf8)
{
    if (GetACP() == 932)
        return code_page_932_to_utf8(text, utf8); // as every build reads code page 932
    std::wstring wide;
    return ansi_to_wide(text, wide) && wide_to_utf8(wide, utf8);
}

bool os_utf8_to_locale_text(std::string_view utf8, std::string& text)
{
    if (GetACP() == 932)
        return utf8_to_code_page_932(utf8, text);
    std::wstring wide;
    return utf8_to_wide(utf8, wide) && wide_to_ansi(wide, text);
}

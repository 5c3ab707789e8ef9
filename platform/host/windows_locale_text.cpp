// Text typed on Windows is in the ANSI code page, in which a program's
// arguments arrive (os_locale_text.h).

#include "platform/host/os_locale_text.h"

#include "platform/host/code_page_932.h"
#include "platform/host/windows_wide_text.h"

#include <windows.h>

#include <cstdio>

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
    return code_page_to_wide(CP_ACP, text, wide) && wide_to_utf8(wide, utf8);
}

bool os_utf8_to_locale_text(std::string_view utf8, std::string& text)
{
    if (GetACP() == 932)
        return utf8_to_code_page_932(utf8, text);
    std::wstring wide;
    return utf8_to_wide(utf8, wide) && wide_to_code_page(CP_ACP, wide, text);
}

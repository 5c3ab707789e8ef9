/*
 * Each conversion makes the same Windows call twice: without a buffer to measure the result, then
 * into a string resized to that length. The UTF-8 pair only passes CP_UTF8 on.
 */
#include "platform/host/windows_wide_text.h"

#include <windows.h>

bool code_page_to_wide(unsigned code_page, std::string_view text, std::wstring& wide)
{
    // Cleared first, so empty input succeeds with an empty result; the Windows call itself fails
    // on a zero length.
    wide.clear();
    if (text.empty())
        return true;
    int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) == length;
}

bool wide_to_code_page(unsigned code_page, std::wstring_view wide, std::string& text)
{
    text.clear();
    if (wide.empty())
        return true;
    // UTF-8 has a form for every character and takes neither best fit nor
    // a default character: only a lone surrogate fails it.
    bool utf8 = code_page == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    // With CP_UTF8 the call fails if given this pointer, so it gets null and `defaulted` stays
    // FALSE.
    BOOL* asked = utf8 ? nullptr : &defaulted;
    int size = static_cast<int>(wide.size());
    int length = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, asked);
    // A character replaced by the default still gives a positive length, so only `defaulted`
    // reveals it.
    if (length <= 0 || defaulted)
        return false;
    text.resize(static_cast<size_t>(length));
    return WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), length, nullptr, asked) == length &&
           !defaulted;
}

bool utf8_to_wide(std::string_view utf8, std::wstring& wide) { return code_page_to_wide(CP_UTF8, utf8, wide); }

bool wide_to_utf8(std::wstring_view wide, std::string& utf8) { return wide_to_code_page(CP_UTF8, wide, utf8); }

/*
 * Makes text fit for standard error. dos_text_for_host turns code page 932 into UTF-8, or puts '?'
 * for each high byte when that fails, and passes the result through host_text_printable, which
 * escapes control bytes and, outside UTF-8 output, all non-ASCII bytes.
 */
#include "entry/host_text.h"

#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"

#include <cstdio>

std::string host_text_printable(const std::string& utf8)
{
    // Asked once and kept, so the locale must be set before the first call.
    static const bool utf8_out = locale_is_utf8();
    std::string text;
    // Holds four characters and the terminator: byte 0x1B becomes \x1B.
    char escape[5];
    for (unsigned char byte : utf8) {
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8_out)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

std::string dos_text_for_host(const std::string& cp932)
{
    std::string utf8;
    if (!dos_name_to_host(cp932, utf8)) {
        for (unsigned char byte : cp932)
            utf8.push_back(byte < 0x80 ? static_cast<char>(byte) : '?');
    }
    return host_text_printable(utf8);
}

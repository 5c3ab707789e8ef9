/*
 * Converts text between the locale's character set and UTF-8, in both directions. Both converters
 * go by what locale_charset() says: where it is UTF-8 the text is only checked and copied,
 * otherwise iconv does the work through convert_whole. The answer follows the locale in force at
 * the call, so setlocale has to come first for the user's own to count. On failure the output
 * string keeps what it had.
 */
#include "platform/host/locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace {

bool valid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: E3 is 1110 0011, so three bytes. 0 marks a stray
        // continuation byte, or F8 and above.
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x06 ? 2 : (byte >> 4) == 0x0E ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        // C0 and C1 could only begin an overlong form of an ASCII character.
        if (length == 0 || i + length > text.size() || (length == 2 && byte < 0xC2))
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// The whole of `text` from one character set into another; false when any
// of it does not convert.
bool convert_whole(const char* to, const char* from, std::string_view text, std::string& converted)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input(text);
    // Room for four bytes from each input byte; if that were too little, iconv would fail and the
    // conversion with it.
    std::string output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t in_left = input.size();
    char* out = output.data();
    size_t out_left = output.size();
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || in_left != 0)
        return false;
    converted.assign(output.data(), static_cast<size_t>(out - output.data()));
    return true;
}

} // namespace

const char* locale_charset()
{
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset || !*codeset || strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0)
        return "UTF-8";
    return codeset;
}

bool locale_is_utf8()
{
    const char* codeset = locale_charset();
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

bool locale_text_to_utf8(std::string_view text, std::string& utf8)
{
    const char* codeset = locale_charset();
    if (locale_is_utf8()) {
        if (!valid_utf8(text))
            return false;
        utf8.assign(text);
        return true;
    }
    return convert_whole("UTF-8", codeset, text, utf8);
}

bool utf8_to_locale_text(std::string_view utf8, std::string& text)
{
    if (locale_is_utf8()) {
        if (!valid_utf8(utf8))
            return false;
        text.assign(utf8);
        return true;
    }
    return convert_whole(locale_charset(), "UTF-8", utf8, text);
}

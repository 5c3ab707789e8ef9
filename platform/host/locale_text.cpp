/*
 * Converts host text to and from UTF-8. Where the locale is UTF-8 already, the text is checked and
 * copied unchanged; otherwise the host's own converter does the work.
 */
#include "platform/host/locale_text.h"

#include "platform/host/os_locale_text.h"

#include <algorithm>
#include <cstddef>

namespace {

bool valid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xE3 >> 4 is 0x0E, so 3 bytes. A stray
        // continuation byte such as 0x82 matches none and gives 0.
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x06 ? 2 : (byte >> 4) == 0x0E ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        // The length is checked against the text's end before the loop reads ahead. Leads 0xC0 and
        // 0xC1 could only spell ASCII in two bytes.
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

// Unlike tolower, this does not depend on the locale.
char ascii_lower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool same_name(std::string_view name, std::string_view other)
{
    // Sizes are compared first, since std::equal does not check where the second name ends.
    return name.size() == other.size() &&
           std::equal(name.begin(), name.end(), other.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

} // namespace

const char* locale_charset() { return os_locale_charset(); }

bool locale_is_utf8()
{
    std::string_view codeset = locale_charset();
    return same_name(codeset, "UTF-8") || same_name(codeset, "UTF8");
}

bool locale_text_to_utf8(std::string_view text, std::string& utf8)
{
    if (locale_is_utf8()) {
        if (!valid_utf8(text))
            return false;
        utf8.assign(text);
        return true;
    }
    return os_locale_text_to_utf8(text, utf8);
}

bool utf8_to_locale_text(std::string_view utf8, std::string& text)
{
    if (locale_is_utf8()) {
        if (!valid_utf8(utf8))
            return false;
        text.assign(utf8);
        return true;
    }
    return os_utf8_to_locale_text(utf8, text);
}

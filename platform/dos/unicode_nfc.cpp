/*
 * Decodes UTF-8 strictly, writes code points back as UTF-8, and brings text into one composed
 * spelling. utf8_to_nfc copies pure ASCII as it is; other text is first walked with
 * next_code_point and goes on to compose_nfc only when the whole of it is valid. Nothing is kept
 * between calls.
 */
#include "platform/dos/unicode_nfc.h"

#include "platform/dos/nfc_composition.h"

#include <algorithm>
#include <cstdint>

namespace {

// A position past the end answers false, so a sequence cut off by the end of the text fails like
// one with a wrong byte.
bool continuation(std::string_view utf8, size_t position)
{
    return position < utf8.size() && (static_cast<uint8_t>(utf8[position]) & 0xC0) == 0x80;
}

} // namespace

bool next_code_point(std::string_view utf8, size_t& position, char32_t& code)
{
    // The caller keeps `position` below the size; it is not checked here.
    uint8_t lead = static_cast<uint8_t>(utf8[position]);
    size_t length;
    char32_t least;
    if (lead < 0x80) {
        code = lead;
        ++position;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are no leads: they could only spell code points below 80h, which take one
        // byte.
        length = 2;
        least = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        code = lead & 0x07;
    } else {
        ++position;
        return false; // a continuation byte, or a lead byte UTF-8 never uses
    }
    for (size_t i = 1; i < length; ++i) {
        if (!continuation(utf8, position + i)) {
            // Only the lead is skipped, so a character right behind it is still found: after E3 41
            // the next call reads "A".
            ++position;
            return false; // cut short
        }
        // E3 82 AB: 3, then C2h, then 30ABh.
        code = code << 6 | (static_cast<uint8_t>(utf8[position + i]) & 0x3F);
    }
    // E0 80 AF decodes to 2Fh, below the 800h that three bytes start at.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++position;
        return false; // overlong, past Unicode, or a surrogate
    }
    position += length;
    return true;
}

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool utf8_to_nfc(std::string_view utf8, std::string& nfc)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char byte) { return static_cast<uint8_t>(byte) < 0x80; })) {
        nfc.assign(utf8); // ASCII is its own NFC
        return true;
    }
    // The same test of validity as every other reader of host names, so that
    // a name is either valid everywhere or nowhere.
    for (size_t position = 0; position < utf8.size();) {
        char32_t code;
        if (!next_code_point(utf8, position, code))
            return false;
    }
    return compose_nfc(utf8, nfc);
}

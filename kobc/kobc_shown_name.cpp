// Escaping what a terminal would obey in a name.

#include "kobc/kobc_shown_name.h"

#include "kobc/kobc_names.h"
#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"

#include <cstdint>
#include <cstdio>

namespace kobc {

namespace {
void append_escaped(std::string& out, uint8_t byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

bool is_control(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the UTF-8 sequence at `at` when it is valid and no C1
// control, else 0.
size_t printable_utf8_length(std::string_view text, size_t at)
{
    uint8_t lead = static_cast<uint8_t>(text[at]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = static_cast<uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0; // overlong, beyond Unicode, or a surrogate
    if (code <= 0x9F)
        return 0; // a C1 control
    return length;
}

std::string escaped(std::string_view local_text, bool utf8)
{
    std::string out;
    for (size_t i = 0; i < local_text.size();) {
        uint8_t byte = static_cast<uint8_t>(local_text[i]);
        if (is_control(byte)) {
            append_escaped(out, byte);
            ++i;
        } else if (byte < 0x80 || !utf8) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (size_t length = printable_utf8_length(local_text, i); length > 0) {
            out.append(local_text.substr(i, length));
            i += length;
        } else {
            append_escaped(out, byte);
            ++i;
        }
    }
    return out;
}
} // namespace

std::string escape_controls(std::string_view local_text) { return escaped(local_text, locale_is_utf8()); }

std::string shown_name(std::string_view dos_bytes) { return escape_controls(dos_to_local(dos_bytes)); }

std::string shown_name_in_utf8(std::string_view dos_bytes)
{
    std::string utf8;
    if (!dos_name_to_host(dos_bytes, utf8))
        utf8 = std::string(dos_bytes); // no code page 932: its bytes, escaped as no UTF-8
    return escaped(utf8, true);
}

} // namespace kobc

// Entries as JSON.

#include "kobc/kobc_ls_json.h"

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_dates.h"
#include "kobc/kobc_shown_name.h"

#include <cstdio>

namespace kobc {

namespace {
std::string hex_bytes(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        uint8_t byte = static_cast<uint8_t>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}
} // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_entry(const DriveEntry& entry)
{
    std::string stamp = format_dos_stamp({entry.info.date, entry.info.time}); // "YYYY-MM-DD HH:MM:SS"
    std::string dos = kob_client::unpack_name(entry.packed);
    return "{\"name\":" + json_string(shown_name_in_utf8(dos)) + ",\"dos\":\"" + hex_bytes(dos) +
           "\",\"attributes\":\"" + attribute_text(entry.info.attribute) +
           "\",\"directory\":" + (entry.directory() ? "true" : "false") +
           ",\"size\":" + std::to_string(entry.info.size) + ",\"date\":\"" + stamp.substr(0, 10) +
           "\",\"time\":\"" + stamp.substr(11) + "\"}";
}

} // namespace kobc

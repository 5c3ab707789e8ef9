// Drive names, DOS 8.3 names, wildcard patterns and the character set
// between the terminal and the line. The rules themselves are the server's
// (platform/dos/dos_names.h); this file puts them into words for the user.

#include "kobc/kobc_names.h"
#include "platform/dos/dos_aliases.h"
#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"

namespace kobc {

namespace {
// A byte at or below 21h, or FFh, ends the path of a change of directory.
bool carried_in_path(std::string_view dos_name)
{
    for (char c : dos_name) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte <= 0x21 || byte == 0xFF)
            return false;
    }
    return true;
}

// One directory of a path as the change of directory can carry it and the
// listing shows it: its DOS name, or the alias of a name that is none.
std::string directory_on_line(std::string_view utf8)
{
    std::string dos;
    if (utf8 == "." || utf8 == "..")
        return std::string(utf8);
    if (host_name_to_dos(utf8, dos) && carried_in_path(dos) && valid_short_name(dos))
        return dos;
    return dos_alias(utf8, 0); // the name the server lists it under
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string hex_byte(uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F], 'h'};
}
} // namespace

std::string dos_to_local(std::string_view dos_bytes)
{
    std::string utf8, local;
    if (!dos_name_to_host(dos_bytes, utf8) || !utf8_to_locale_text(utf8, local))
        return std::string(dos_bytes);
    return local;
}

LocalText local_to_dos(std::string_view local_text, std::string& dos_bytes)
{
    std::string utf8;
    if (!locale_text_to_utf8(local_text, utf8))
        return LocalText::not_valid;
    return host_name_to_dos(utf8, dos_bytes) ? LocalText::converted : LocalText::not_in_code_page;
}

size_t find_dos_byte(std::string_view dos_bytes, std::string_view wanted)
{
    for (size_t i = 0; i < dos_bytes.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(dos_bytes[i]);
        if (sjis_lead_byte(byte) && i + 1 < dos_bytes.size()) {
            ++i; // a trail byte 5Ch is part of a character, not a backslash
            continue;
        }
        if (wanted.find(static_cast<char>(byte)) != std::string_view::npos)
            return i;
    }
    return std::string_view::npos;
}

bool has_wildcard(std::string_view name) { return find_dos_byte(name, "*?") != std::string_view::npos; }

bool parse_drive_name(std::string_view text, DriveName& out, std::string& reason)
{
    out = DriveName{};
    out.shown = std::string(text);
    std::string_view rest = text;
    if (text.size() >= 2 && text[1] == ':') {
        char letter = static_cast<char>(text[0] & ~0x20);
        if (letter < 'A' || letter > 'C') {
            reason = "the server has drives A:, B: and C: only";
            return false;
        }
        out.drive = static_cast<uint8_t>(letter - 'A');
        rest = text.substr(2);
    } else {
        out.shown = "A:" + out.shown;
    }
    // Split in UTF-8, where a separator byte is never part of a character.
    std::string utf8;
    if (!locale_text_to_utf8(rest, utf8)) {
        reason = std::string("not valid ") + locale_charset() +
                 " text, the character set kobc reads names in (the locale's; UTF-8 in the C locale)";
        return false;
    }
    std::string_view path(utf8);
    out.rooted = !path.empty() && is_separator(path[0]);
    for (;;) {
        while (!path.empty() && is_separator(path[0]))
            path.remove_prefix(1);
        size_t end = 0;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        if (end == path.size())
            break;
        out.directories.push_back(directory_on_line(path.substr(0, end)));
        path.remove_prefix(end);
    }
    if (!host_name_to_dos(path, out.name)) {
        reason = "the name cannot be written in code page 932 (Shift-JIS)";
        return false;
    }
    return true;
}

bool is_dos_name(std::string_view name, std::string& reason)
{
    DosNameCheck check = check_short_name(name);
    switch (check.fault) {
    case DosNameFault::none:
        return true;
    case DosNameFault::empty:
        reason = name.empty() ? "no name given" : "a DOS name has a base name before its dot";
        return false;
    case DosNameFault::refused_byte:
        if (check.byte < 0x20 || check.byte == 0x7F)
            reason = "DOS does not allow control characters in a name";
        else if (check.byte >= 0x80)
            reason = "the byte " + hex_byte(check.byte) + " is no character of code page 932 (Shift-JIS)";
        else
            reason = "DOS does not allow the character '" + std::string(1, static_cast<char>(check.byte)) +
                     "' in a name";
        return false;
    case DosNameFault::second_dot:
        reason = "a DOS name has one dot, after a base name";
        return false;
    case DosNameFault::too_long:
        reason = "not an 8.3 name (at most 8 characters, a dot and 3 more)";
        return false;
    case DosNameFault::ends_with_dot:
        reason = "a DOS name does not end with a dot";
        return false;
    case DosNameFault::cut_pair:
        reason = "a Shift-JIS character is cut short";
        return false;
    }
    return false;
}

bool pack_pattern(std::string_view pattern, kob_client::PackedName& out, std::string& reason)
{
    if (pattern.empty()) {
        out.fill('?');
        return true;
    }
    // Without a dot a pattern takes any extension, as DOS's DIR takes it.
    std::string whole(pattern);
    if (pattern != "." && pattern != ".." && find_dos_byte(pattern, ".") == std::string_view::npos)
        whole += ".*";
    if (!::pack_pattern(whole, out)) {
        reason = "not an 8.3 pattern (at most 8 characters, a dot and 3 more, none DOS refuses)";
        return false;
    }
    return true;
}

std::string host_base_name(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace kobc

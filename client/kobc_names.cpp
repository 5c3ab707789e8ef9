// Drive names, DOS 8.3 names, wildcard patterns and the character set
// between the terminal and the line.

#include "client/kobc_names.h"
#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace kobc {

namespace {
constexpr char dos_charset[] = "CP932";

// DOS refuses these bytes in a name (outside the second byte of a pair).
bool refused_in_name(uint8_t byte)
{
    if (byte < 0x20 || byte == 0x7F)
        return true;
    return std::strchr(" \"*+,/:;<=>?[\\]|", byte) != nullptr;
}

// True when the terminal's character set is the line's own: bytes pass as
// they are.
bool is_line_charset(const char* codeset)
{
    static const char* const same[] = {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J"};
    for (const char* name : same) {
        if (strcasecmp(codeset, name) == 0)
            return true;
    }
    return false;
}

// True when every lead byte has its trail byte and no byte stands alone
// that code page 932 does not define (80h, A0h, FDh-FFh).
bool is_whole_shift_jis(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (sjis_lead_byte(byte)) {
            if (i + 1 >= bytes.size() || !sjis_trail_byte(static_cast<uint8_t>(bytes[i + 1])))
                return false;
            ++i;
        } else if (byte == 0x80 || byte == 0xA0 || byte >= 0xFD) {
            return false;
        }
    }
    return true;
}

// Converts with iconv; false when a character has no place in `to`, when
// the text is not valid in `from`, or when a character would only come out
// as a look-alike (which would name another file).
bool convert(const char* to, const char* from, std::string_view text, std::string& out)
{
    iconv_t converter = ::iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    std::string input(text);
    char* in = input.data();
    size_t in_left = input.size();
    char buffer[256];
    bool ok = true;
    while (in_left > 0) {
        char* at = buffer;
        size_t room = sizeof buffer;
        size_t result = ::iconv(converter, &in, &in_left, &at, &room);
        out.append(buffer, static_cast<size_t>(at - buffer));
        if ((result == static_cast<size_t>(-1) && errno != E2BIG) || (result != static_cast<size_t>(-1) && result != 0)) {
            ok = false;
            break;
        }
    }
    ::iconv_close(converter);
    return ok;
}

// One part of a wildcard pattern into `size` bytes of the packed form.
bool pack_pattern_part(std::string_view part, uint8_t* into, size_t size)
{
    size_t out = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(part[i]);
        if (byte == '*') {
            while (out < size)
                into[out++] = '?';
            return true; // what follows a star is taken by it, as DOS takes it
        }
        size_t width = sjis_lead_byte(byte) && i + 1 < part.size() ? 2 : 1;
        if (out + width > size)
            return false;
        into[out++] = width == 1 && byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
        if (width == 2)
            into[out++] = static_cast<uint8_t>(part[++i]);
    }
    return true;
}
} // namespace

std::string dos_to_local(std::string_view dos_bytes)
{
    const char* charset = locale_charset();
    std::string out;
    if (is_line_charset(charset) || !convert(charset, dos_charset, dos_bytes, out))
        return std::string(dos_bytes);
    return out;
}

LocalText local_to_dos(std::string_view local_text, std::string& dos_bytes)
{
    const char* charset = locale_charset();
    if (is_line_charset(charset)) {
        if (!is_whole_shift_jis(local_text))
            return LocalText::not_valid;
        dos_bytes = std::string(local_text);
        return LocalText::converted;
    }
    if (convert(dos_charset, charset, local_text, dos_bytes))
        return LocalText::converted;
    // Text that is not valid in its own set fails the same way as a
    // character that has no place in code page 932: which one it was
    // decides the message.
    std::string wide;
    return convert("UTF-32LE", charset, local_text, wide) ? LocalText::not_in_code_page : LocalText::not_valid;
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

bool parse_drive_name(std::string_view text, DriveName& out, std::string& reason)
{
    out.shown = std::string(text);
    out.drive = 0;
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
    switch (local_to_dos(rest, out.name)) {
    case LocalText::converted:
        return true;
    case LocalText::not_valid:
        reason = std::string("not valid ") + locale_charset() +
                 " text, the character set kobc reads names in (the locale's; UTF-8 in the C locale)";
        return false;
    case LocalText::not_in_code_page:
        reason = "the name cannot be written in code page 932 (Shift-JIS)";
        return false;
    }
    return false;
}

bool is_dos_name(std::string_view name, std::string& reason)
{
    if (name.empty()) {
        reason = "no name given";
        return false;
    }
    size_t base = 0, extension = 0;
    bool after_dot = false;
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(name[i]);
        size_t width = 1;
        if (sjis_lead_byte(byte) && i + 1 < name.size()) {
            width = 2;
            ++i; // the second byte of a pair may be any byte
        } else if (byte == '.') {
            if (after_dot || base == 0) {
                reason = "a DOS name has one dot, after a base name";
                return false;
            }
            after_dot = true;
            continue;
        } else if (refused_in_name(byte)) {
            reason = "DOS does not allow the character '" + std::string(1, static_cast<char>(byte)) + "' in a name";
            if (byte < 0x20 || byte == 0x7F)
                reason = "DOS does not allow control characters in a name";
            return false;
        }
        (after_dot ? extension : base) += width;
    }
    if (base > 8 || extension > 3) {
        reason = "not an 8.3 name (at most 8 characters, a dot and 3 more)";
        return false;
    }
    if (after_dot && extension == 0) {
        reason = "a DOS name does not end with a dot";
        return false;
    }
    return true;
}

bool pack_pattern(std::string_view pattern, kob_client::PackedName& out, std::string& reason)
{
    out.fill(' ');
    if (pattern.empty()) {
        out.fill('?');
        return true;
    }
    if (pattern == "." || pattern == "..") {
        out = kob_client::pack_name(pattern);
        return true;
    }
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < pattern.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(pattern[i]);
        if (sjis_lead_byte(byte) && i + 1 < pattern.size()) {
            ++i;
            continue;
        }
        if (byte == '.') {
            dot = i;
            break;
        }
    }
    std::string_view base = pattern.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view("*") : pattern.substr(dot + 1);
    if (!pack_pattern_part(base, out.data(), 8) || !pack_pattern_part(extension, out.data() + 8, 3)) {
        reason = "not an 8.3 pattern (at most 8 characters, a dot and 3 more)";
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

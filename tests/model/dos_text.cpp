/*
 * Checks, packs, compares and prints DOS names held as 11 bytes, 8 of base and 3 of extension,
 * padded with spaces. Text with a dot is checked by short_name_valid() and then laid out by
 * pack_short(); name_path() turns the packed form back into a path. The scans that look for
 * special bytes step over a Shift-JIS pair as a unit, because its second byte can equal an ASCII
 * letter or a backslash. Nothing is shared between calls.
 */
#include "model/dos_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace model {

namespace {
constexpr size_t base_size = 8;
constexpr size_t extension_size = 3;

// Bytes DOS refuses in a name, outside a Shift-JIS pair: controls and DEL,
// the space, these, and the single bytes that are no character of code
// page 932. A name the server lets a client make refuses the dot too.
bool refused_in_path(uint8_t byte)
{
    // The test for controls comes first and catches byte 0, which strchr would otherwise find as
    // the end of its string.
    return byte < 0x20 || byte == ' ' || byte == 0x7F || byte == 0x80 || byte == 0xA0 || byte >= 0xFD ||
           std::strchr("\"*+,/:;<=>?[\\]|", byte);
}

bool refused_in_client_name(uint8_t byte) { return refused_in_path(byte) || byte == '.'; }

// The range takes in 0x5C, the backslash, and the ASCII letters, so a trail byte must be consumed
// with its lead before any test for a single byte.
bool sjis_trail(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

bool client_part_valid(const uint8_t* part, size_t size, bool may_be_empty)
{
    size_t length = 0;
    while (length < size && part[length] != ' ') {
        if (sjis_lead(part[length])) {
            // A lead byte in the last column fails here, so no pair can run from the base name
            // into the extension.
            if (length + 1 >= size || !sjis_trail(part[length + 1]))
                return false;
            length += 2;
            continue;
        }
        if (refused_in_client_name(part[length]))
            return false;
        ++length;
    }
    // Past the first space there may be nothing but padding: "AB  " passes, "A B " doesn't.
    for (size_t i = length; i < size; ++i) {
        if (part[i] != ' ')
            return false;
    }
    return length > 0 || may_be_empty;
}

std::optional<std::string> convert(const char* to, const char* from, std::string_view text)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // A single half-width katakana byte grows to three in UTF-8, so four per input byte leave room
    // to spare and iconv doesn't stop for lack of space.
    std::string output(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out = output.data();
    size_t out_left = output.size();
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    // iconv returns the count of inexact conversions, or (size_t)-1 on an error, so 0 alone means
    // an exact result.
    if (result != 0)
        return std::nullopt; // no form in the other set, or one only by a look-alike
    output.resize(output.size() - out_left);
    return output;
}
} // namespace

Name packed(std::string_view text)
{
    Name name;
    name.fill(' ');
    // Longer text is cut at 11 bytes; shorter text keeps the spaces filled in above.
    for (size_t i = 0; i < name.size() && i < text.size(); ++i)
        name[i] = static_cast<uint8_t>(text[i]);
    return name;
}

Name blank_name() { return packed(""); }

std::string printable(std::string_view bytes)
{
    std::string text = "\"";
    for (char c : bytes) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte == '\\' || byte == '"') {
            text += '\\';
            text += c;
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        }
    }
    return text + "\"";
}

std::string printable(const Name& name)
{
    return printable(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    if (!text.empty())
        text.pop_back();
    return "[" + text + "]";
}

bool sjis_lead(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::string dos_upper(std::string_view text)
{
    std::string upper(text);
    for (size_t i = 0; i < upper.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(upper[i]);
        if (sjis_lead(byte)) {
            // Skips the trail byte too: in 0x83 0x61 the second byte would pass for 'a' and be
            // changed to 'A'.
            ++i;
            continue;
        }
        if (byte >= 'a' && byte <= 'z')
            upper[i] = static_cast<char>(byte - 'a' + 'A');
    }
    return upper;
}

bool short_name_valid(std::string_view name)
{
    size_t base = 0;
    size_t extension = 0;
    bool dot = false;
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(name[i]);
        size_t width = 1;
        if (sjis_lead(byte)) {
            if (i + 1 >= name.size() || !sjis_trail(static_cast<uint8_t>(name[i + 1])))
                return false;
            ++i;
            width = 2;
        } else if (byte == '.') {
            // A second dot fails, so "A.B.C" is no short name.
            if (dot)
                return false;
            dot = true;
            continue;
        } else if (refused_in_path(byte)) {
            return false;
        }
        (dot ? extension : base) += width;
    }
    // Lengths count bytes, a pair as two. "README.TXT" gives 6 and 3 and passes; ".TXT" has no
    // base and "A." a dot without extension, so both fail.
    return base >= 1 && base <= base_size && extension <= extension_size && (!dot || extension >= 1);
}

bool client_name_valid(const Name& name)
{
    return client_part_valid(name.data(), base_size, false) &&
           client_part_valid(name.data() + base_size, extension_size, true);
}

Name pack_short(std::string_view name)
{
    // These two must go before the search for a dot, which would split "." into an empty base and
    // extension and pack it as all spaces.
    if (name == "." || name == "..")
        return packed(name);
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (sjis_lead(static_cast<uint8_t>(name[i]))) {
            ++i;
            continue;
        }
        if (name[i] == '.') {
            dot = i;
            break;
        }
    }
    std::string text(name.substr(0, dot));
    // Pads the base to its 8 columns so that the extension lands at offset 8: "A.B" becomes "A",
    // seven spaces, "B", and packed() adds the last two spaces.
    text.resize(base_size, ' ');
    if (dot != std::string_view::npos)
        text += name.substr(dot + 1);
    return packed(text);
}

bool name_matches(const Name& pattern, const Name& name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        // Padding is compared like any other byte, so "?" also matches a space and a pattern of
        // eleven "?" matches names of any length. Case counts.
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

std::string name_path(const std::string& directory, const Name& name)
{
    std::string path = directory;
    // A root such as "A:\" is three characters long and already ends in a backslash. With
    // "A:\SUB", the packed name "NOTE" without extension gives "A:\SUB\NOTE.".
    if (path.size() != 3)
        path += '\\';
    for (size_t i = 0; i < base_size && name[i] != ' '; ++i)
        path += static_cast<char>(name[i]);
    path += '.';
    for (size_t i = base_size; i < name.size() && name[i] != ' '; ++i)
        path += static_cast<char>(name[i]);
    return path;
}

std::optional<std::string> cp932_to_utf8(std::string_view text) { return convert("UTF-8", "CP932", text); }

std::optional<std::string> utf8_to_cp932(std::string_view text) { return convert("CP932", "UTF-8", text); }

} // namespace model

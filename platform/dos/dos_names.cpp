#include "platform/dos/dos_names.h"

#include "platform/dos/unicode_nfc.h"
#include "platform/host/code_page_932.h"

#include <algorithm>

namespace {

constexpr size_t base_capacity = 8;
constexpr size_t extension_capacity = 3;

// Characters that Unicode spells twice, each respelled as code page 932
// reads its character back, so that what is converted always comes back
// from DOS as itself.
struct Respelling {
    char32_t from;
    char32_t to;
};

constexpr Respelling cp932_spellings[] = {
    // JIS X 0208 and Microsoft's code page 932 give these JIS characters
    // different code points. glibc 2.36's CP932 already converts both
    // spellings to the same bytes, and counts neither as an irreversible
    // conversion; the bytes read back as Microsoft's spelling. Respelling
    // here keeps the names the same with an iconv that takes only that one.
    {0x00A2, 0xFFE0}, // CENT SIGN, FULLWIDTH CENT SIGN: 81 91
    {0x00A3, 0xFFE1}, // POUND SIGN, FULLWIDTH POUND SIGN: 81 92
    {0x00AC, 0xFFE2}, // NOT SIGN, FULLWIDTH NOT SIGN: 81 CA
    {0x2014, 0x2015}, // EM DASH, HORIZONTAL BAR: 81 5C
    {0x2016, 0x2225}, // DOUBLE VERTICAL LINE, PARALLEL TO: 81 61
    {0x2212, 0xFF0D}, // MINUS SIGN, FULLWIDTH HYPHEN-MINUS: 81 7C
    {0x301C, 0xFF5E}, // WAVE DASH, FULLWIDTH TILDE: 81 60
    // Code page 932 characters whose NFC has no form there: a name that DOS
    // created with one would otherwise, put into NFC, be no DOS name.
    {0x00C5, 0x212B}, // NFC of ANGSTROM SIGN 81 F0
    {0x51DE, 0xFA15}, // NFC of the compatibility ideograph FB 58
    {0x8612, 0xFA20}, // NFC of the compatibility ideograph FB 9F
};
// Left as glibc has them on every host (platform/host/code_page_932.h):
// U+00A5 YEN SIGN gives 5C and U+203E OVERLINE 7E
// (the JIS-Roman spellings of backslash and tilde; a backslash makes the
// name no DOS name), and neither reads back as itself.

// The NFC name as the conversion should see it.
void respell_for_cp932(std::string_view nfc, std::string& respelled)
{
    respelled.clear();
    for (size_t position = 0; position < nfc.size();) {
        size_t start = position;
        char32_t code;
        next_code_point(nfc, position, code); // valid: NFC made it
        auto found = std::find_if(std::begin(cp932_spellings), std::end(cp932_spellings),
                                  [code](const Respelling& r) { return r.from == code; });
        if (found != std::end(cp932_spellings))
            append_utf8(respelled, found->to);
        else
            respelled.append(nfc.substr(start, position - start));
    }
}

bool dot_entry(std::string_view name) { return name == "." || name == ".."; }

// Copies as much of one part of a name as its field holds; a Shift-JIS
// pair that would not fit whole is left out, never cut.
void copy_name_part(std::string_view part, uint8_t* out, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        bool pair = sjis_lead_byte(static_cast<uint8_t>(part[i])) && i + 1 < part.size();
        size_t width = pair ? 2 : 1;
        if (written + width > capacity)
            return;
        for (size_t k = 0; k < width; ++k)
            out[written++] = static_cast<uint8_t>(part[i + k]);
        i += width - 1;
    }
}

// One part of a packed name (base or extension): characters from the start,
// then nothing but padding; a Shift-JIS pair lies wholly in it.
bool packed_part_valid(const uint8_t* part, size_t size, bool may_be_empty)
{
    size_t length = 0;
    while (length < size && part[length] != ' ') {
        uint8_t byte = part[length];
        if (sjis_lead_byte(byte)) {
            if (length + 1 >= size || !sjis_trail_byte(part[length + 1]))
                return false;
            length += 2;
            continue;
        }
        if (byte == '.' || dos_byte_refused(byte))
            return false;
        ++length;
    }
    for (size_t i = length; i < size; ++i) {
        if (part[i] != ' ')
            return false; // a space inside the name
    }
    return length > 0 || may_be_empty;
}

// Copies one part (base or extension) of a pattern into `out`, "*" filling
// the rest with "?". False when the part is too long or holds a refused byte.
bool pack_pattern_part(std::string_view part, uint8_t* out, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(part[i]);
        if (byte == '*') {
            while (written < capacity)
                out[written++] = '?';
            return true; // DOS ignores what follows a star in its part
        }
        if (sjis_lead_byte(byte)) {
            if (i + 1 >= part.size() || written + 2 > capacity)
                return false;
            out[written++] = byte;
            out[written++] = static_cast<uint8_t>(part[++i]);
            continue;
        }
        if (byte == '.' || (byte != '?' && dos_byte_refused(byte)))
            return false;
        if (written >= capacity)
            return false;
        out[written++] = byte;
    }
    return true;
}

// Whether code page 932 gives every ASCII byte but NUL as itself, asked of
// the conversion once: then a name of ASCII alone, which NFC and the respellings
// leave as it is too, needs no conversion at all.
bool ascii_kept_by_cp932()
{
    static const bool kept = [] {
        std::string ascii;
        for (int byte = 1; byte < 0x80; ++byte)
            ascii.push_back(static_cast<char>(byte));
        std::string converted;
        return utf8_to_code_page_932(ascii, converted) && converted == ascii;
    }();
    return kept;
}

bool ascii_only(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<uint8_t>(byte) < 0x80; });
}

} // namespace

bool sjis_lead_byte(uint8_t byte) { return code_page_932_lead_byte(byte); }

bool sjis_trail_byte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

bool host_name_to_dos(std::string_view host_name, std::string& dos_name)
{
    if (ascii_only(host_name) && host_name.find('\0') == std::string_view::npos && ascii_kept_by_cp932()) {
        dos_name.assign(host_name);
        return true;
    }
    dos_name.clear();
    std::string nfc;
    if (!utf8_to_nfc(host_name, nfc))
        return false;
    std::string respelled;
    respell_for_cp932(nfc, respelled);
    return utf8_to_code_page_932(respelled, dos_name);
}

bool dos_name_to_host(std::string_view dos_name, std::string& host_name)
{
    return code_page_932_to_utf8(dos_name, host_name);
}

bool utf8_character_to_dos(char32_t code, std::string& dos_bytes)
{
    auto found = std::find_if(std::begin(cp932_spellings), std::end(cp932_spellings),
                              [code](const Respelling& r) { return r.from == code; });
    std::string utf8;
    append_utf8(utf8, found != std::end(cp932_spellings) ? found->to : code);
    return utf8_to_code_page_932(utf8, dos_bytes);
}

bool dos_character_to_utf8(std::string_view dos_bytes, std::string& utf8)
{
    return code_page_932_to_utf8(dos_bytes, utf8) && !utf8.empty();
}

std::string dos_upper(std::string_view name)
{
    std::string upper(name);
    for (size_t i = 0; i < upper.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(upper[i]);
        if (sjis_lead_byte(byte)) {
            ++i; // the trail byte may look like a lower-case letter
            continue;
        }
        if (byte >= 'a' && byte <= 'z')
            upper[i] = static_cast<char>(byte - 'a' + 'A');
    }
    return upper;
}

bool dos_byte_refused(uint8_t byte)
{
    static constexpr auto refused = [] {
        std::array<bool, 256> table{};
        for (int control = 0; control <= ' '; ++control)
            table[control] = true; // the controls, and space
        table[0x7F] = true;        // DEL, a control too
        // No character of code page 932 on its own, so no host name can be
        // made of them: 80h, A0h and FDh-FFh.
        for (int byte : {0x80, 0xA0, 0xFD, 0xFE, 0xFF})
            table[byte] = true;
        for (char listed : std::string_view("\"*+,/:;<=>?[\\]|"))
            table[static_cast<uint8_t>(listed)] = true;
        return table;
    }();
    return refused[byte];
}

DosNameCheck check_short_name(std::string_view name)
{
    size_t base = 0;
    size_t extension = 0;
    bool dot_seen = false;
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(name[i]);
        size_t width = 1;
        if (sjis_lead_byte(byte)) {
            if (i + 1 >= name.size() || !sjis_trail_byte(static_cast<uint8_t>(name[i + 1])))
                return {DosNameFault::cut_pair, byte};
            width = 2;
            ++i;
        } else if (byte == '.') {
            if (dot_seen)
                return {DosNameFault::second_dot, byte};
            dot_seen = true;
            continue;
        } else if (dos_byte_refused(byte)) {
            return {DosNameFault::refused_byte, byte};
        }
        (dot_seen ? extension : base) += width;
    }
    if (base < 1)
        return {DosNameFault::empty, 0};
    if (base > base_capacity || extension > extension_capacity)
        return {DosNameFault::too_long, 0};
    if (dot_seen && extension < 1)
        return {DosNameFault::ends_with_dot, 0};
    return {};
}

bool valid_short_name(std::string_view name) { return check_short_name(name).fault == DosNameFault::none; }

std::string_view drop_trailing_dot(std::string_view name)
{
    if (dot_entry(name) || name.empty() || name.back() != '.')
        return name;
    return name.substr(0, name.size() - 1);
}

PackedDosName pack_short_name(std::string_view name)
{
    PackedDosName packed;
    packed.fill(' ');
    if (dot_entry(name)) {
        for (size_t i = 0; i < name.size(); ++i)
            packed[i] = '.';
        return packed;
    }
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (sjis_lead_byte(static_cast<uint8_t>(name[i]))) {
            ++i;
            continue;
        }
        if (name[i] == '.') {
            dot = i;
            break;
        }
    }
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    copy_name_part(base, packed.data(), base_capacity);
    copy_name_part(extension, packed.data() + base_capacity, extension_capacity);
    return packed;
}

bool packed_short_name_valid(const uint8_t* packed)
{
    return packed_part_valid(packed, base_capacity, false) &&
           packed_part_valid(packed + base_capacity, extension_capacity, true);
}

std::string unpack_short_name(const uint8_t* packed)
{
    std::string text;
    for (size_t i = 0; i < base_capacity && packed[i] != ' '; ++i)
        text.push_back(static_cast<char>(packed[i]));
    if (dot_entry(text))
        return text;
    if (packed[base_capacity] != ' ')
        text.push_back('.');
    for (size_t i = base_capacity; i < base_capacity + extension_capacity && packed[i] != ' '; ++i)
        text.push_back(static_cast<char>(packed[i]));
    return text;
}

bool pack_pattern(std::string_view pattern, PackedDosName& packed)
{
    std::string upper = dos_upper(pattern);
    packed.fill(' ');
    if (dot_entry(upper)) {
        packed = pack_short_name(upper);
        return true;
    }
    size_t dot = std::string::npos;
    for (size_t i = 0; i < upper.size(); ++i) {
        if (sjis_lead_byte(static_cast<uint8_t>(upper[i]))) {
            ++i;
            continue;
        }
        if (upper[i] == '.') {
            dot = i;
            break;
        }
    }
    std::string_view all(upper);
    std::string_view base = all.substr(0, dot);
    std::string_view extension = dot == std::string::npos ? std::string_view() : all.substr(dot + 1);
    if (base.empty())
        return false;
    return pack_pattern_part(base, packed.data(), base_capacity) &&
           pack_pattern_part(extension, packed.data() + base_capacity, extension_capacity);
}

bool packed_matches(const PackedDosName& pattern, const PackedDosName& name)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

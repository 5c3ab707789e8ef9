#include "platform/dos/unicode_nfc.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The generated tables pack each entry into one integer, so that they stay
// small and sort by code point as integers.
constexpr uint64_t combining_range(char32_t first, char32_t last, unsigned combining_class)
{
    return uint64_t{first} << 32 | uint64_t{last} << 8 | combining_class;
}

constexpr uint64_t decomposition(char32_t code, char32_t first, char32_t second, bool composes)
{
    return uint64_t{code} << 43 | uint64_t{first} << 22 | uint64_t{second} << 1 | (composes ? 1 : 0);
}

#include "platform/dos/unicode_nfc_tables.inc"

constexpr char32_t range_first(uint64_t range) { return static_cast<char32_t>(range >> 32); }
constexpr char32_t range_last(uint64_t range) { return static_cast<char32_t>(range >> 8 & 0x1FFFFF); }
constexpr char32_t decomposed_code(uint64_t entry) { return static_cast<char32_t>(entry >> 43); }
constexpr char32_t decomposed_first(uint64_t entry) { return static_cast<char32_t>(entry >> 22 & 0x1FFFFF); }
constexpr char32_t decomposed_second(uint64_t entry) { return static_cast<char32_t>(entry >> 1 & 0x1FFFFF); }

// Hangul syllables are leading jamo, vowel jamo and an optional trailing
// jamo, numbered in that order from AC00h.
constexpr char32_t hangul_first = 0xAC00;
constexpr char32_t leading_first = 0x1100;
constexpr char32_t vowel_first = 0x1161;
constexpr char32_t trailing_base = 0x11A7; // one before the first trailing jamo: "none"
constexpr char32_t leading_count = 19;
constexpr char32_t vowel_count = 21;
constexpr char32_t trailing_count = 28;
constexpr char32_t hangul_count = leading_count * vowel_count * trailing_count;

bool hangul_syllable(char32_t code) { return code >= hangul_first && code < hangul_first + hangul_count; }

struct Mark {
    char32_t code;
    uint8_t combining_class;
};

uint8_t combining_class(char32_t code)
{
    if (code < range_first(combining_classes[0]))
        return 0;
    auto after = std::upper_bound(std::begin(combining_classes), std::end(combining_classes), code,
                                  [](char32_t value, uint64_t range) { return value < range_first(range); });
    uint64_t range = *(after - 1);
    return code <= range_last(range) ? static_cast<uint8_t>(range & 0xFF) : 0;
}

const uint64_t* find_decomposition(char32_t code)
{
    auto found = std::lower_bound(std::begin(decompositions), std::end(decompositions), code,
                                  [](uint64_t entry, char32_t value) { return decomposed_code(entry) < value; });
    if (found == std::end(decompositions) || decomposed_code(*found) != code)
        return nullptr;
    return found;
}

void decompose(char32_t code, std::vector<Mark>& out)
{
    if (hangul_syllable(code)) {
        char32_t index = code - hangul_first;
        out.push_back({leading_first + index / (vowel_count * trailing_count), 0});
        out.push_back({vowel_first + index % (vowel_count * trailing_count) / trailing_count, 0});
        if (index % trailing_count != 0)
            out.push_back({trailing_base + index % trailing_count, 0});
        return;
    }
    const uint64_t* entry = find_decomposition(code);
    if (entry == nullptr) {
        out.push_back({code, combining_class(code)});
        return;
    }
    decompose(decomposed_first(*entry), out);
    if (decomposed_second(*entry) != 0)
        decompose(decomposed_second(*entry), out);
}

// Sorts each run of combining marks by class, keeping the order of marks
// of one class (a stable insertion sort: runs are short).
void reorder(std::vector<Mark>& text)
{
    for (size_t i = 1; i < text.size(); ++i) {
        Mark mark = text[i];
        if (mark.combining_class == 0)
            continue;
        size_t j = i;
        while (j > 0 && text[j - 1].combining_class > mark.combining_class) {
            text[j] = text[j - 1];
            --j;
        }
        text[j] = mark;
    }
}

// The primary composite of two code points, if there is one.
bool compose_pair(char32_t first, char32_t second, char32_t& composite)
{
    if (first >= leading_first && first < leading_first + leading_count && second >= vowel_first &&
        second < vowel_first + vowel_count) {
        composite = hangul_first + ((first - leading_first) * vowel_count + (second - vowel_first)) * trailing_count;
        return true;
    }
    if (hangul_syllable(first) && (first - hangul_first) % trailing_count == 0 && second > trailing_base &&
        second < trailing_base + trailing_count) {
        composite = first + (second - trailing_base);
        return true;
    }
    auto found = std::lower_bound(std::begin(compositions), std::end(compositions), std::pair{first, second},
                                  [](uint16_t index, std::pair<char32_t, char32_t> pair) {
                                      uint64_t entry = decompositions[index];
                                      return std::pair{decomposed_first(entry), decomposed_second(entry)} < pair;
                                  });
    if (found == std::end(compositions))
        return false;
    uint64_t entry = decompositions[*found];
    if (decomposed_first(entry) != first || decomposed_second(entry) != second)
        return false;
    composite = decomposed_code(entry);
    return true;
}

// Joins each code point to the last starter (class 0) before it, unless a
// mark in between blocks it: one of a class as high as its own. What stays
// between the two is in canonical order, all of classes above 0, so the
// last of them has the highest class.
void compose(std::vector<Mark>& text)
{
    size_t starter = 0;
    bool have_starter = false;
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        Mark mark = text[i];
        if (have_starter) {
            bool adjacent = kept == starter + 1;
            char32_t composite;
            if ((adjacent || text[kept - 1].combining_class < mark.combining_class) &&
                compose_pair(text[starter].code, mark.code, composite)) {
                text[starter].code = composite;
                continue;
            }
        }
        if (mark.combining_class == 0) {
            starter = kept;
            have_starter = true;
        }
        text[kept++] = mark;
    }
    text.resize(kept);
}

bool continuation(std::string_view utf8, size_t position)
{
    return position < utf8.size() && (static_cast<uint8_t>(utf8[position]) & 0xC0) == 0x80;
}

} // namespace

bool next_code_point(std::string_view utf8, size_t& position, char32_t& code)
{
    uint8_t lead = static_cast<uint8_t>(utf8[position]);
    size_t length;
    char32_t least;
    if (lead < 0x80) {
        code = lead;
        ++position;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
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
            ++position;
            return false; // cut short
        }
        code = code << 6 | (static_cast<uint8_t>(utf8[position + i]) & 0x3F);
    }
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
    std::vector<Mark> text;
    text.reserve(utf8.size());
    for (size_t position = 0; position < utf8.size();) {
        char32_t code;
        if (!next_code_point(utf8, position, code))
            return false;
        decompose(code, text);
    }
    reorder(text);
    compose(text);
    nfc.clear();
    for (const Mark& mark : text)
        append_utf8(nfc, mark.code);
    return true;
}

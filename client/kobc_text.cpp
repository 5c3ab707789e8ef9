// Text conversion, one character at a time through the DOS name rules'
// code page conversion (platform/dos/dos_names.h).

#include "client/kobc_text.h"

#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include <cstdio>
#include <unordered_map>

namespace kobc {

namespace {
constexpr char end_of_file = 0x1A;
// Caps the reports only: conversion goes on to the end of the text, and entries the caller already
// had in `bad` count towards the ten.
constexpr size_t most_reported = 10;
constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Gives the word "bytes" and then a space and two upper-case digits for each byte, so 85h FFh
// reads "bytes 85 FF". text_from_dos relies on the six characters before the first digit.
std::string hex_bytes(std::string_view bytes)
{
    std::string text = "bytes";
    // Room for the space, two digits and the closing zero. The cast below keeps this true: a
    // negative char would widen to FFFFFFxx.
    char one[4];
    for (char c : bytes) {
        std::snprintf(one, sizeof one, " %02X", static_cast<uint8_t>(c));
        text += one;
    }
    return text;
}

// Converting the same character again and again is the common case.
template <typename Key, typename Value = std::string>
class Memo {
public:
    template <typename Convert>
    bool get(const Key& key, Value& out, Convert convert)
    {
        auto found = known_.find(key);
        // The braces evaluate left to right, so `convert` has filled `out` before `out` is copied
        // into the map. Failures are stored too, so a bad character met again is not converted
        // again.
        if (found == known_.end())
            found = known_.emplace(key, std::pair<bool, Value>{convert(out), out}).first;
        out = found->second.second;
        return found->second.first;
    }

private:
    std::unordered_map<Key, std::pair<bool, Value>> known_;
};

// One character of the drive in UTF-8, and the other bytes that put would
// write for it where code page 932 has two forms of it (NEC's row 13 and
// IBM's extensions repeat characters): empty when it comes back as itself.
struct Converted {
    std::string utf8;
    std::string back;
};

bool from_dos(std::string_view character, Converted& out)
{
    out = {};
    if (!dos_character_to_utf8(character, out.utf8))
        return false;
    size_t position = 0;
    char32_t code = 0;
    std::string again;
    // The way back is tried only when the UTF-8 text is exactly one code point, since
    // utf8_character_to_dos takes one. Otherwise `back` stays empty and nothing is reported.
    if (next_code_point(out.utf8, position, code) && position == out.utf8.size() &&
        utf8_character_to_dos(code, again) && again != character)
        out.back = again;
    return true;
}
} // namespace

std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad)
{
    // Only one mark is dropped, and only as the last byte; a 1Ah anywhere else passes through as
    // an ordinary character.
    if (!dos.empty() && dos.back() == end_of_file)
        dos.remove_suffix(1);
    Memo<std::string, Converted> memo;
    std::string host;
    host.reserve(dos.size() + dos.size() / 4);
    size_t line = 1, column = 1;
    for (size_t i = 0; i < dos.size();) {
        uint8_t byte = static_cast<uint8_t>(dos[i]);
        if (byte == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n') {
            host += '\n';
            i += 2;
            ++line;
            column = 1;
            continue;
        }
        if (byte < 0x80) {
            host += static_cast<char>(byte);
            i += 1;
            if (byte == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
            continue;
        }
        // A lead byte that ends the text has no partner, so it is tried alone as one byte.
        size_t width = sjis_lead_byte(byte) && i + 1 < dos.size() ? 2 : 1;
        std::string_view character = dos.substr(i, width);
        Converted converted;
        if (!memo.get(std::string(character), converted, [&](Converted& out) { return from_dos(character, out); })) {
            // A lead byte whose second byte does not fit: only the lead is
            // lost, the next byte is read again on its own.
            if (width == 2 && !sjis_trail_byte(static_cast<uint8_t>(dos[i + 1])))
                width = 1;
            if (bad.size() < most_reported)
                bad.push_back({line, column, hex_bytes(dos.substr(i, width)) + ", no Shift-JIS: kept as U+FFFD"});
            host += replacement;
        } else {
            host += converted.utf8;
            // The substr(6) below cuts "bytes " off the second list, so the word stands once in
            // the message.
            if (!converted.back.empty() && bad.size() < most_reported)
                bad.push_back({line, column,
                               hex_bytes(character) + " come back from put -t as " + hex_bytes(converted.back).substr(6) +
                                   ", code page 932's other form of the character"});
        }
        i += width;
        ++column;
    }
    return host;
}

// On false, `dos` holds the part converted before the refused character, so the caller must not
// use it. `refused` is set only then.
bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused)
{
    Memo<char32_t> memo;
    dos.clear();
    dos.reserve(host.size() + host.size() / 8 + 1);
    size_t line = 1, column = 1;
    for (size_t position = 0; position < host.size();) {
        uint8_t byte = static_cast<uint8_t>(host[position]);
        if (byte < 0x80) {
            if (byte == '\n') {
                // Looks at what was already written, so CR LF in the host text does not become CR
                // CR LF. An empty `dos` means the text starts with LF.
                if (dos.empty() || dos.back() != '\r')
                    dos += '\r';
                ++line;
                // Zero because the shared ++column below also runs for the LF, which puts the next
                // character in column 1.
                column = 0;
            }
            dos += static_cast<char>(byte);
            ++position;
            ++column;
            continue;
        }
        // next_code_point may move `position`, so the start is kept to name the first byte of the
        // bad sequence.
        size_t start = position;
        char32_t code = 0;
        if (!next_code_point(host, position, code)) {
            refused = {line, column, hex_bytes(host.substr(start, 1)) + ", no UTF-8"};
            return false;
        }
        std::string bytes;
        if (!memo.get(code, bytes, [&](std::string& out) { return utf8_character_to_dos(code, out); })) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            refused = {line, column, name};
            return false;
        }
        dos += bytes;
        ++column;
    }
    if (end_mark)
        dos += end_of_file;
    return true;
}

std::string place_text(const TextPlace& place)
{
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + " (" + place.what +
           ")";
}

} // namespace kobc

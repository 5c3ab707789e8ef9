// Text conversion, one character at a time through the DOS name rules'
// code page conversion (platform/dos/dos_names.h).

#include "platform/dos/dos_text.h"

#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include <cstdio>

namespace {
constexpr char end_of_file = 0x1A;
constexpr size_t most_reported = 10;
constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

std::string hex_bytes(std::string_view bytes)
{
    std::string text = "bytes";
    char one[4];
    for (char c : bytes) {
        std::snprintf(one, sizeof one, " %02X", static_cast<uint8_t>(c));
        text += one;
    }
    return text;
}

// How many bytes the UTF-8 sequence that `lead` begins holds; 1 for a
// byte that begins none.
size_t utf8_sequence_length(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// `bytes` after the first are all continuation bytes: a sequence that may
// still be whole once its rest comes.
bool may_continue(std::string_view bytes)
{
    for (size_t i = 1; i < bytes.size(); ++i) {
        if ((static_cast<uint8_t>(bytes[i]) & 0xC0) != 0x80)
            return false;
    }
    return true;
}

// Converting the same character again and again is the common case.
template <typename Key, typename Value = std::string>
class Memo {
public:
    template <typename Convert>
    bool get(const Key& key, Value& out, Convert convert)
    {
        auto found = known_.find(key);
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
    if (next_code_point(out.utf8, position, code) && position == out.utf8.size() &&
        utf8_character_to_dos(code, again) && again != character)
        out.back = again;
    return true;
}
} // namespace

std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad)
{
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

// Converts the character that starts at `position` (not ASCII) and moves
// past it; one cut by the piece's end is kept for the next piece.
bool DosTextEncoder::add_character(std::string_view host, size_t& position, std::string& dos, TextPlace& refused)
{
    size_t start = position;
    char32_t code = 0;
    if (!next_code_point(host, position, code)) {
        size_t width = utf8_sequence_length(static_cast<uint8_t>(host[start]));
        if (width > 1 && start + width > host.size() && cut_.empty() && may_continue(host.substr(start))) {
            cut_ = host.substr(start); // the rest comes with the next piece
            position = host.size();
            return true;
        }
        refused = {line_, column_, hex_bytes(host.substr(start, 1)) + ", no UTF-8"};
        return false;
    }
    auto found = known_.find(code);
    if (found == known_.end()) {
        std::string bytes;
        bool writable = utf8_character_to_dos(code, bytes);
        found = known_.emplace(code, std::pair<bool, std::string>{writable, bytes}).first;
    }
    if (!found->second.first) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
        refused = {line_, column_, name};
        return false;
    }
    dos += found->second.second;
    ++column_;
    return true;
}

bool DosTextEncoder::add(std::string_view piece, std::string& dos, TextPlace& refused)
{
    if (failed_)
        return false;
    std::string joined;
    if (!cut_.empty()) {
        // The character the last piece ended in, whole or as much as there is.
        size_t width = utf8_sequence_length(static_cast<uint8_t>(cut_[0]));
        size_t taken = std::min(piece.size(), width - cut_.size());
        joined = cut_ + std::string(piece.substr(0, taken));
        piece.remove_prefix(taken);
        cut_.clear();
        size_t position = 0;
        if (joined.size() < width) {
            cut_ = joined; // a piece shorter than the character's rest
            return true;
        }
        if (!add_character(joined, position, dos, refused))
            return !(failed_ = true);
        after_cr_ = false;
    }
    for (size_t position = 0; position < piece.size();) {
        uint8_t byte = static_cast<uint8_t>(piece[position]);
        if (byte >= 0x80) {
            if (!add_character(piece, position, dos, refused))
                return !(failed_ = true);
            after_cr_ = false;
            continue;
        }
        if (byte == '\n') {
            if (!after_cr_)
                dos += '\r';
            ++line_;
            column_ = 0;
        }
        dos += static_cast<char>(byte);
        after_cr_ = byte == '\r';
        ++position;
        ++column_;
    }
    return true;
}

bool DosTextEncoder::finish(TextPlace& refused)
{
    if (failed_)
        return false;
    if (cut_.empty())
        return true;
    refused = {line_, column_, hex_bytes(cut_.substr(0, 1)) + ", no UTF-8"};
    failed_ = true;
    return false;
}

bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused)
{
    DosTextEncoder encoder;
    dos.clear();
    dos.reserve(host.size() + host.size() / 8 + 1);
    if (!encoder.add(host, dos, refused) || !encoder.finish(refused))
        return false;
    if (end_mark)
        dos += end_of_file;
    return true;
}

std::string place_text(const TextPlace& place)
{
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + " (" + place.what +
           ")";
}

// Text conversion, one character at a time through the DOS name rules'
// code page conversion (platform/dos/dos_names.h).

#include "platform/dos/dos_text.h"

#include "platform/dos/dos_names.h"
#include "platform/dos/unicode_nfc.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr char end_of_file = 0x1A;
constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

std::string hex_bytes(std::string_view bytes) { return "bytes " + hex_byte_list(bytes); }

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

// The drive's text, one character at a time, with the places to report.
class FromDos {
public:
    FromDos(std::string_view dos, std::vector<TextPlace>& bad) : dos_(dos), bad_(bad)
    {
        host_.reserve(dos.size() + dos.size() / 4);
    }

    std::string run()
    {
        while (at_ < dos_.size())
            step();
        end_lost_run();
        // A file with LF line ends, or CR CR LF: one place says it.
        if (bare_line_feeds_ > 1)
            bad_[first_bare_line_feed_].what += ", and " + std::to_string(bare_line_feeds_ - 1) + " more after it";
        if (doubled_returns_ > 1)
            bad_[first_doubled_return_].what += ", and " + std::to_string(doubled_returns_ - 1) + " more after it";
        return std::move(host_);
    }

private:
    void step()
    {
        uint8_t byte = static_cast<uint8_t>(dos_[at_]);
        if (byte == '\r' && at_ + 1 < dos_.size() && dos_[at_ + 1] == '\n')
            return end_line(2);
        if (byte == '\r' && dos_.substr(at_ + 1, 2) == "\r\n" && doubled_returns_++ == 0) {
            // Kept, but put takes the host's CR LF for one line end.
            report({line_, column_, "bytes 0D 0D 0A, a CR before CR LF: comes back from put -t as 0D 0A"});
            first_doubled_return_ = bad_.size() - 1;
        }
        if (byte == '\n') {
            if (bare_line_feeds_++ == 0) {
                report({line_, column_, "byte 0A, a line feed without CR: comes back from put -t as 0D 0A"});
                first_bare_line_feed_ = bad_.size() - 1;
            }
            host_ += '\n';
            return end_line(1);
        }
        if (byte < 0x80) {
            end_lost_run();
            host_ += static_cast<char>(byte);
            ++at_;
            ++column_;
            return;
        }
        size_t width = sjis_lead_byte(byte) && at_ + 1 < dos_.size() ? 2 : 1;
        std::string_view character = dos_.substr(at_, width);
        Converted converted;
        if (!memo_.get(std::string(character), converted, [&](Converted& out) { return from_dos(character, out); }))
            return lose_byte(byte); // the byte after it is read again on its own
        end_lost_run();
        host_ += converted.utf8;
        if (!converted.back.empty())
            report({line_, column_,
                    hex_bytes(character) + " come back from put -t as " + hex_bytes(converted.back).substr(6) +
                        ", code page 932's other form of the character"});
        at_ += width;
        ++column_;
    }

    void end_line(size_t width)
    {
        end_lost_run();
        if (width == 2)
            host_ += '\n';
        at_ += width;
        ++line_;
        column_ = 1;
    }

    // A byte that starts no character of code page 932; bytes in a row
    // are one place.
    void lose_byte(uint8_t byte)
    {
        if (lost_run_.empty())
            lost_place_ = {line_, column_, "", true};
        lost_run_ += static_cast<char>(byte);
        host_ += replacement;
        ++at_;
        ++column_;
    }

    void end_lost_run()
    {
        if (lost_run_.empty())
            return;
        lost_place_.what = hex_bytes(lost_run_) + ", no Shift-JIS";
        bad_.push_back(lost_place_);
        lost_run_.clear();
    }

    void report(TextPlace place)
    {
        end_lost_run();
        bad_.push_back(std::move(place));
    }

    std::string_view dos_;
    std::vector<TextPlace>& bad_;
    std::string host_;
    Memo<std::string, Converted> memo_;
    size_t at_ = 0, line_ = 1, column_ = 1;
    size_t bare_line_feeds_ = 0, first_bare_line_feed_ = 0;
    size_t doubled_returns_ = 0, first_doubled_return_ = 0;
    std::string lost_run_;
    TextPlace lost_place_;
};

std::string code_name(char32_t code)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

} // namespace

std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad)
{
    if (!dos.empty() && dos.back() == end_of_file)
        dos.remove_suffix(1);
    return FromDos(dos, bad).run();
}

const DosTextEncoder::Character& DosTextEncoder::character(char32_t code)
{
    auto found = known_.find(code);
    if (found != known_.end())
        return found->second;
    Character out;
    out.writable = utf8_character_to_dos(code, out.bytes);
    std::string utf8;
    size_t position = 0;
    char32_t again = 0;
    if (out.writable && dos_character_to_utf8(out.bytes, utf8) && next_code_point(utf8, position, again) &&
        again != code)
        out.back = again;
    return known_.emplace(code, std::move(out)).first->second;
}

// Converts the character that starts at `position` (not ASCII) and moves
// past it; one cut by the piece's end is kept for the next piece.
bool DosTextEncoder::add_character(std::string_view host, size_t& position, std::string& dos, TextPlace& refused,
                                   std::vector<TextPlace>& changed)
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
    const Character& converted = character(code);
    if (!converted.writable) {
        refused = {line_, column_, code_name(code)};
        return false;
    }
    if (converted.back != 0)
        changed.push_back({line_, column_,
                           code_name(code) + " goes to the drive as" + hex_bytes(converted.bytes).substr(5) +
                               ", which comes back as " + code_name(converted.back)});
    dos += converted.bytes;
    ++column_;
    return true;
}

bool DosTextEncoder::add(std::string_view piece, std::string& dos, TextPlace& refused, std::vector<TextPlace>& changed)
{
    if (failed_)
        return false;
    if (!cut_.empty()) {
        // The character the last piece ended in, whole or as much as there is.
        size_t width = utf8_sequence_length(static_cast<uint8_t>(cut_[0]));
        size_t taken = std::min(piece.size(), width - cut_.size());
        std::string joined = cut_ + std::string(piece.substr(0, taken));
        piece.remove_prefix(taken);
        cut_.clear();
        if (joined.size() < width) {
            cut_ = joined; // a piece shorter than the character's rest
            return true;
        }
        size_t position = 0;
        if (!add_character(joined, position, dos, refused, changed))
            return !(failed_ = true);
        after_cr_ = false;
    }
    for (size_t position = 0; position < piece.size();) {
        uint8_t byte = static_cast<uint8_t>(piece[position]);
        if (byte >= 0x80) {
            if (!add_character(piece, position, dos, refused, changed))
                return !(failed_ = true);
            after_cr_ = false;
            continue;
        }
        if (byte == '\n') {
            // A host file's CR LF is a line end already (Windows writes
            // them): only an LF alone gains its CR.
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

bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused,
                 std::vector<TextPlace>& changed)
{
    DosTextEncoder encoder;
    dos.clear();
    dos.reserve(host.size() + host.size() / 8 + 1);
    if (!encoder.add(host, dos, refused, changed) || !encoder.finish(refused))
        return false;
    if (end_mark)
        dos += end_of_file;
    return true;
}

bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused)
{
    std::vector<TextPlace> changed;
    return text_to_dos(host, end_mark, dos, refused, changed);
}

bool any_lost(const std::vector<TextPlace>& places)
{
    for (const TextPlace& place : places) {
        if (place.lost)
            return true;
    }
    return false;
}

std::string place_text(const TextPlace& place)
{
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + " (" + place.what +
           ")";
}

std::string hex_byte_list(std::string_view bytes)
{
    std::string text;
    char one[4];
    for (char c : bytes) {
        std::snprintf(one, sizeof one, "%s%02X", text.empty() ? "" : " ", static_cast<uint8_t>(c));
        text += one;
    }
    return text;
}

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

// A host character's bytes on the drive, and the character those bytes
// read back as when it is another one (0 when it comes back as itself).
struct ToDos {
    std::string bytes;
    char32_t back = 0;
};

bool to_dos(char32_t code, ToDos& out)
{
    out = {};
    if (!utf8_character_to_dos(code, out.bytes))
        return false;
    std::string utf8;
    size_t position = 0;
    char32_t again = 0;
    if (dos_character_to_utf8(out.bytes, utf8) && next_code_point(utf8, position, again) && again != code)
        out.back = again;
    return true;
}
} // namespace

std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad)
{
    if (!dos.empty() && dos.back() == end_of_file)
        dos.remove_suffix(1);
    return FromDos(dos, bad).run();
}

bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused,
                 std::vector<TextPlace>& changed)
{
    Memo<char32_t, ToDos> memo;
    dos.clear();
    dos.reserve(host.size() + host.size() / 8 + 1);
    size_t line = 1, column = 1;
    for (size_t position = 0; position < host.size();) {
        uint8_t byte = static_cast<uint8_t>(host[position]);
        if (byte < 0x80) {
            if (byte == '\n') {
                // A host file's CR LF is a line end already (Windows writes
                // them): only an LF alone gains its CR.
                if (position == 0 || host[position - 1] != '\r')
                    dos += '\r';
                ++line;
                column = 0;
            }
            dos += static_cast<char>(byte);
            ++position;
            ++column;
            continue;
        }
        size_t start = position;
        char32_t code = 0;
        if (!next_code_point(host, position, code)) {
            refused = {line, column, hex_bytes(host.substr(start, 1)) + ", no UTF-8"};
            return false;
        }
        ToDos converted;
        if (!memo.get(code, converted, [&](ToDos& out) { return to_dos(code, out); })) {
            refused = {line, column, code_name(code)};
            return false;
        }
        if (converted.back != 0)
            changed.push_back({line, column,
                               code_name(code) + " goes to the drive as" + hex_bytes(converted.bytes).substr(5) +
                                   ", which comes back as " + code_name(converted.back)});
        dos += converted.bytes;
        ++column;
    }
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

} // namespace kobc

#pragma once
// Text files between the pocket computer and the host: code page 932
// (Shift-JIS) with CR LF line ends on the drive, UTF-8 with LF on the host.
//
// From the drive: each CR LF becomes LF (a CR alone stays), a 1Ah at the
// very end (DOS's end-of-file mark) is dropped, and a byte sequence that is
// no character of code page 932 becomes U+FFFD and is reported, as is a
// character that code page 932 writes twice (NEC's row 13 and IBM's
// extensions repeat some) in the form that put does not write back. To the
// drive: each LF not already after a CR becomes CR LF, and a character that
// code page 932 cannot write refuses the whole file before anything is
// sent, with its line and column. A file with CR LF throughout comes back
// byte for byte, but for those repeated characters.
//
// kobc's get and put --text convert so, and kob --send sends a loader so;
// a text too big to hold goes to the drive's form a piece at a time
// (DosTextEncoder).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TextPlace {
    size_t line = 0;   // from 1
    size_t column = 0; // in characters, from 1
    std::string what;  // "bytes 85 FF, no Shift-JIS: ...", "U+1F600"
};

// The host form of a drive's text file; `bad` lists the first few places
// that were no Shift-JIS or will not come back as they were.
std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad);

// A host text to the drive's form, one piece after another: a piece may
// end inside a character or between a CR and its LF.
class DosTextEncoder {
public:
    // Appends the drive's form of `piece` to `dos`; false with the place of
    // the first character code page 932 cannot write (or of text that is
    // no valid UTF-8), after which nothing more is converted.
    bool add(std::string_view piece, std::string& dos, TextPlace& refused);
    // The text ended: false when it ended inside a character.
    bool finish(TextPlace& refused);

private:
    bool add_character(std::string_view host, size_t& position, std::string& dos, TextPlace& refused);

    std::string cut_; // the start of a character the last piece ended in
    bool after_cr_ = false;
    bool failed_ = false;
    size_t line_ = 1;
    size_t column_ = 1;
    std::unordered_map<char32_t, std::pair<bool, std::string>> known_; // characters converted before
};

// The drive's form of a host text file, 1Ah at its end when `end_mark`;
// false with the place of the first character code page 932 cannot write
// (or of text that is no valid UTF-8).
bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused);

// "line 3, column 7 (U+1F600)".
std::string place_text(const TextPlace& place);

#pragma once
// Text files between the pocket computer and the host: code page 932
// (Shift-JIS) with CR LF line ends on the drive, UTF-8 with LF on the host.
//
// From the drive: each CR LF becomes LF, a 1Ah at the very end (DOS's
// end-of-file mark) is dropped, and everything else stays as it is: a CR
// alone, and so the first CR of CR CR LF, is kept. A byte that is no
// character of code page 932 becomes U+FFFD and is reported as lost; what
// will not come back as it was (a character that code page 932 writes
// twice, NEC's row 13 and IBM's extensions repeating some, in the form put
// does not write; an LF without its CR; a CR before CR LF) is reported
// too. To the drive: each LF that no CR stands before becomes CR LF (a host
// file's CR LF, as Windows writes it, is one line end), so a file from the
// drive with CR LF throughout and bare CRs comes back byte for byte. A
// character code page 932 cannot write refuses the whole file, with its
// line and column, and one that it writes in a form that reads back as
// another character (〜 U+301C comes back as ～ U+FF5E) is reported as
// changed.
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
    bool lost = false; // bytes that are no character, U+FFFD in their place
};

// The host form of a drive's text file; `bad` lists every place that was no
// Shift-JIS (a run of such bytes is one place) or will not come back as it
// was.
std::string text_from_dos(std::string_view dos, std::vector<TextPlace>& bad);

// A host text to the drive's form, one piece after another: a piece may
// end inside a character or between a CR and its LF.
class DosTextEncoder {
public:
    // Appends the drive's form of `piece` to `dos`, and to `changed` every
    // character that comes back from the drive as another one; false with
    // the place of the first character code page 932 cannot write (or of
    // text that is no valid UTF-8), after which nothing more is converted.
    bool add(std::string_view piece, std::string& dos, TextPlace& refused, std::vector<TextPlace>& changed);
    // The text ended: false when it ended inside a character.
    bool finish(TextPlace& refused);

private:
    // A host character's bytes on the drive, and the character those bytes
    // read back as when it is another one (0 when it comes back as itself).
    struct Character {
        bool writable = false;
        std::string bytes;
        char32_t back = 0;
    };

    bool add_character(std::string_view host, size_t& position, std::string& dos, TextPlace& refused,
                       std::vector<TextPlace>& changed);
    const Character& character(char32_t code);

    std::string cut_; // the start of a character the last piece ended in
    bool after_cr_ = false;
    bool failed_ = false;
    size_t line_ = 1;
    size_t column_ = 1;
    std::unordered_map<char32_t, Character> known_; // characters converted before
};

// The drive's form of a host text file, 1Ah at its end when `end_mark`;
// false with the place of the first character code page 932 cannot write
// (or of text that is no valid UTF-8).
bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused);

// The same, and `changed` lists every character that comes back from the
// drive as another one.
bool text_to_dos(std::string_view host, bool end_mark, std::string& dos, TextPlace& refused,
                 std::vector<TextPlace>& changed);

// Whether any of `places` lost bytes.
bool any_lost(const std::vector<TextPlace>& places);

// "87 54 2E": bytes in upper-case hex, a blank between them, as the
// reports of text and names show them.
std::string hex_byte_list(std::string_view bytes);

// "line 3, column 7 (U+1F600)".
std::string place_text(const TextPlace& place);

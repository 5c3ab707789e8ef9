#pragma once
// Unicode Normalization Form C of UTF-8 text.
//
// Host file systems keep names as bytes, and tools write the same name in
// more than one way: ガ as one code point, or as カ and U+3099 (macOS, some
// archivers). NFC gives one spelling: canonical decomposition (Hangul by
// arithmetic), canonical reordering of the combining marks, then canonical
// composition wherever no mark in between blocks it. The host's library
// does the work and brings its Unicode version (nfc_composition.h: utf8proc,
// or Windows' NormalizeString).

#include <cstddef>
#include <string>
#include <string_view>

// False when `utf8` is not valid UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included); `nfc` is then unspecified.
bool utf8_to_nfc(std::string_view utf8, std::string& nfc);

// The code point that starts at `position`, which moves past it. False when
// the bytes there are no valid UTF-8; `position` then moves one byte on.
bool next_code_point(std::string_view utf8, size_t& position, char32_t& code);

// Appends the UTF-8 form of a code point (below U+110000, no surrogate).
void append_utf8(std::string& out, char32_t code);

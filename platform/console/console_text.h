#pragma once
// The system's code page 932 text as UTF-8, a piece at a time, as the
// console shows it where it converts by code page 932's own table (the
// Windows console backend): what iconv answers on a UTF-8 locale, byte for
// byte, so that the console reads alike on every host.

#include <string>
#include <string_view>

// Appends `bytes`, after the `pending` lead byte of the last call, to `utf8`;
// a lead byte at the end is left in `pending` for its trail byte; a byte
// that starts no character of code page 932 shows as "?" and the next byte
// is read on its own.
void code_page_932_text_to_utf8(std::string_view bytes, std::string& pending, std::string& utf8);

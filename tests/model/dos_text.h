#pragma once
// Names and paths as the client and DOS write them, worked out here on their
// own for the model, never through the server's code: packed 8+3 names, the
// 8.3 rules, upper case that leaves Shift-JIS pairs alone, the paths the
// server builds from a drive's directory and a name, and code page 932.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

using Bytes = std::vector<uint8_t>;
using Name = std::array<uint8_t, 11>;

// The first 11 bytes of `text`, padded with spaces.
Name packed(std::string_view text);
// Eleven spaces: the name of a client handle never used.
Name blank_name();

// The bytes as C escapes inside quotes, for reports.
std::string printable(std::string_view bytes);
std::string printable(const Name& name);
std::string hex(const Bytes& bytes);

bool sjis_lead(uint8_t byte);
// ASCII letters to upper case; both bytes of a Shift-JIS pair stay.
std::string dos_upper(std::string_view text);

// One 8.3 name as DOS reads a path component: 1-8 bytes of base name, an
// optional dot and 1-3 bytes of extension, no byte DOS refuses.
bool short_name_valid(std::string_view name);
// A name the server lets a client make (create, the new name of a rename):
// the packed parts left-aligned, no refused byte, no byte that is no
// character of code page 932, pairs whole within their part.
bool client_name_valid(const Name& name);

// The packed form of a valid short name ("README.TXT") or of "." and "..".
Name pack_short(std::string_view name);
// "?" in the pattern matches any byte; every other byte only itself.
bool name_matches(const Name& pattern, const Name& name);

// The path the server builds for `name` in `directory` ("A:\\SUB"): a
// backslash unless the directory is a root, the base name up to its first
// space, a dot always, the extension up to its first space.
std::string name_path(const std::string& directory, const Name& name);

std::optional<std::string> cp932_to_utf8(std::string_view text);
std::optional<std::string> utf8_to_cp932(std::string_view text);

} // namespace model

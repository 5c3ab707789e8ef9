#pragma once
// Names as kobc's user writes them and as they cross the line.
//
// A drive name is "A:NAME.EXT" (drive A:, B: or C:; without a drive, A:).
// The user types names in the terminal's character set; on the line they
// are DOS names in code page 932 (Shift-JIS). In the C locale bytes pass
// unchanged both ways.

#include "client/client.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kobc {

struct DriveName {
    uint8_t drive = 0;    // 0, 1, 2 for A:, B:, C:
    std::string name;     // the DOS bytes after the drive, as typed (converted)
    std::string shown;    // "A:NAME.EXT" as the user wrote it, for messages
};

// Splits "B:README.TXT" into drive 1 and "README.TXT", converting the name
// to code page 932. False with a reason for a drive other than A: to C: or
// a name that cannot be written in code page 932.
bool parse_drive_name(std::string_view text, DriveName& out, std::string& reason);

// True for one valid DOS 8.3 name: 1 to 8 bytes, optionally a dot and 1 to
// 3 bytes, no byte that DOS refuses in a name (controls, space,
// "*+,/:;<=>?[\]| and the dot itself outside its one place). Shift-JIS
// pairs count as two bytes and their second byte is never refused.
bool is_dos_name(std::string_view name, std::string& reason);

// A DOS wildcard pattern ("*.TXT", "DATA??.*", "*") as the find command
// takes it: "*" fills its part with "?". A pattern without a dot matches
// any extension, as DOS DIR takes it. False with a reason for a pattern
// that cannot be packed.
bool pack_pattern(std::string_view pattern, kob_client::PackedName& out, std::string& reason);

// DOS bytes (code page 932) in the terminal's character set, and back.
std::string dos_to_local(std::string_view dos_bytes);
bool local_to_dos(std::string_view local_text, std::string& dos_bytes);

// The base name of a host path ("dir/notes.txt" -> "notes.txt").
std::string host_base_name(std::string_view path);

} // namespace kobc

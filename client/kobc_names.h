#pragma once
// Names as kobc's user writes them and as they cross the line.
//
// A drive name is "A:NAME.EXT" (drive A:, B: or C:; without a drive, A:).
// The user types names in the terminal's character set, the locale's (the
// C and POSIX locales count as UTF-8); on the line they are DOS names in
// code page 932 (Shift-JIS), where a lead byte (81h-9Fh, E0h-FCh) and the
// byte after it are one character: its trail byte is never a separator.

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
// to code page 932. False with a reason for a drive other than A: to C:, a
// name that is not valid text in the terminal's character set, or one that
// cannot be written in code page 932: nothing of it may reach the line.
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

// DOS bytes (code page 932) in the terminal's character set (as they are
// when they are no valid code page 932), and back.
std::string dos_to_local(std::string_view dos_bytes);
enum class LocalText { converted, not_valid, not_in_code_page };
LocalText local_to_dos(std::string_view local_text, std::string& dos_bytes);

// The first byte of `dos_bytes` that is one of `wanted`, never the second
// byte of a Shift-JIS pair (表 is 95h 5Ch); npos when there is none.
size_t find_dos_byte(std::string_view dos_bytes, std::string_view wanted);

// The base name of a host path ("dir/notes.txt" -> "notes.txt").
std::string host_base_name(std::string_view path);

} // namespace kobc

#pragma once
// Names as kobc's user writes them and as they cross the line.
//
// A drive name is "A:NAME.EXT" (drive A:, B: or C:; without a drive, A:),
// with directories on the way: "A:GAMES\NAME.EXT", "A:GAMES/NAME.EXT",
// "A:\GAMES\NAME.EXT" (from the drive's root).
// The user types names in the terminal's character set, the locale's (the
// C and POSIX locales count as UTF-8); on the line they are DOS names in
// code page 932 (Shift-JIS), where a lead byte (81h-9Fh, E0h-FCh) and the
// byte after it are one character: its trail byte is never a separator.

#include "client/client.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kobc {

struct DriveName {
    uint8_t drive = 0;    // 0, 1, 2 for A:, B:, C:
    std::string name;     // the DOS bytes of the last part, as typed (converted)
    std::string shown;    // "A:NAME.EXT" as the user wrote it, for messages
    // The directories before the name, each as the server's change of
    // directory can carry it and its listing shows it: its DOS bytes, or
    // the alias of a name that is no 8.3 name (too long, a blank, a "!", a
    // character code page 932 lacks); "." and ".." as given. Rooted: the
    // path began with a separator.
    std::vector<std::string> directories;
    bool rooted = false;
};

// Splits "B:GAMES\README.TXT" into drive 1, the directory GAMES and
// "README.TXT", converting the names to code page 932. False with a reason for a drive other than A: to C:, a
// name that is not valid text in the terminal's character set, or one that
// cannot be written in code page 932: nothing of it may reach the line.
bool parse_drive_name(std::string_view text, DriveName& out, std::string& reason);

// True for one valid DOS 8.3 name, as the server's own rules take it
// (platform/dos/dos_names.h); false with the reason in words.
bool is_dos_name(std::string_view name, std::string& reason);

// True when `name` holds "*" or "?" (never the trail byte of a pair).
bool has_wildcard(std::string_view name);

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

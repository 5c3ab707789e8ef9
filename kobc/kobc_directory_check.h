#pragma once
// Whether a change of directory took place. The server answers a change
// of directory the same whether it made it or not (only its console says
// " [ Unknown path ]"), so kobc looks at the drive before and after: its
// first entries and the dates of "." and "..". Two directories seldom look
// alike; a drive that looks the same after a change to a path that names
// another directory stayed where it was.

#include "kobc/kobc_commands.h"

#include <string_view>

namespace kobc {

enum class DirectoryChange { made, refused };

// Changes the drive's directory to `path` (DOS bytes, at most 127, none at
// or below 21h) and tells whether the drive moved. Trouble on the line, or
// a refusal by error byte, comes back as the error, the change unknown.
kob_client::ClientError change_directory_checked(const Session& session, uint8_t drive, std::string_view path,
                                                 DirectoryChange& change);

// True when `path` names, by its form alone, the directory it starts from
// ("." or "SUB\..": relative, nothing left once "." and "x\.." go) or,
// when `at_root`, the drive's root ("\", "\.").
bool names_start_directory(std::string_view path, bool at_root);

} // namespace kobc

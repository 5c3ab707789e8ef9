#pragma once
// A directory of a drive as kobc reads it: every entry with its
// attributes, date and size, one find and one entry information each.

#include "client/kobc_commands.h"

#include <string>
#include <vector>

namespace kobc {

struct DriveEntry {
    std::string dos; // "X.BAS", ".", ".."
    kob_client::PackedName packed{};
    kob_client::EntryInfo info;
    bool directory() const { return info.attribute & DosAttribute::directory; }
    bool dots() const { return dos == "." || dos == ".."; }
};

// The same names, each a directory or not in both: what tells one
// directory from another while files in it may grow.
bool same_names(const std::vector<DriveEntry>& one, const std::vector<DriveEntry>& other);

// The pattern that matches every entry.
kob_client::PackedName every_entry();

// The entries of the drive's present directory that `pattern` matches,
// hidden ones too, in the server's order; "." and ".." only when asked.
kob_client::ClientError list_directory(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                                       std::vector<DriveEntry>& entries, bool with_dots = false);

// With -v: one request on standard error.
void tell_request(const Session& session, const std::string& text);

} // namespace kobc

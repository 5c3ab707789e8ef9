#pragma once
// A directory of a drive as kobc reads it: every entry with its
// attributes, date and size, one find and one entry information each;
// or only the entries of names kobc knows, one entry information each.
//
// The find loop is kobc's own and bounded: each find starts after the
// index the last one gave, so an answer at or below that index (a find
// that does not advance) or beyond the most a drive lists ends the
// listing with a message, and the stop flag (SIGINT, SIGTERM) ends it
// between two requests. A listing that reaches the server's limit on
// entries (kob -F, 256 by default; kobc --max-files) may be cut: the
// server lists no more than that, whatever the folder holds, so such a
// listing is no proof that an entry is missing.

#include "kobc/kobc_commands.h"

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

// The most entries a drive lists: the largest limit kob -F takes.
constexpr unsigned most_listed_entries = 256;

enum class ListingEnd : uint8_t {
    complete,
    line_failed, // `error` says how
    runaway,     // the server's find went back or beyond what a drive lists: `runaway_index`
    stopped,     // the stop flag was set
};

struct DriveListing {
    std::vector<DriveEntry> entries;
    ListingEnd end = ListingEnd::complete;
    kob_client::ClientError error = kob_client::ClientError::none;
    unsigned runaway_index = 0; // the index the find gave
    unsigned asked_from = 0;    // the start it was asked from
    // The drive's directory holds as many entries as the server lists: it
    // may hold more that the server does not show.
    bool may_be_cut = false;
    bool complete() const { return end == ListingEnd::complete; }
};

// The same names, each a directory or not in both: what tells one
// directory from another while files in it may grow.
bool same_names(const std::vector<DriveEntry>& one, const std::vector<DriveEntry>& other);

// The pattern that matches every entry.
kob_client::PackedName every_entry();

// The entries of the drive's present directory that `pattern` matches,
// hidden ones too, in the server's order; "." and ".." only when asked.
DriveListing read_drive_listing(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                                bool with_dots = false);

// The same for the walks of kobc_paths.h, which never stop half way: a
// runaway find is an unexpected answer there.
kob_client::ClientError list_directory(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                                       std::vector<DriveEntry>& entries, bool with_dots = false);

// The entries of `dos_names` (valid DOS names) that the drive's present
// directory lists, in that order, and, where one is not listed, whether
// the directory lists as many entries as the server's limit (one find
// more): for a put that deletes nothing, which needs no names but its own.
DriveListing look_up_drive_names(const Session& session, uint8_t drive, const std::vector<std::string>& dos_names);

// Reports a listing that did not end complete ("kobc: SHOWN: ...") and
// answers its status: 3 for the line, 1 for a runaway find, 130 stopped.
int report_listing(const Session& session, const std::string& shown, const DriveListing& listing);

// Says on standard error that the listing of `shown` may be cut, and
// `consequence` after it ("nothing is deleted there"); nothing when it
// is not.
void warn_if_cut(const Session& session, const std::string& shown, const DriveListing& listing,
                 const std::string& consequence = "");

// With -vv: one request on standard error.
void tell_request(const Session& session, const std::string& text);

} // namespace kobc

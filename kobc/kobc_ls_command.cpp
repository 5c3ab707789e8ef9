// kobc ls: what a directory holds, the entries a pattern matches, or the
// one entry a name names.
//
// A name without a wildcard is first looked for as itself: a directory of
// that name is listed by what it holds (as sftp and ls list a folder), or
// shown as its own entry with -d; a file of that name is that file alone.
// A name that names no entry is a pattern as DOS DIR takes it (without a
// dot, any extension), so "ls A:README" still finds README.TXT.

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_listing.h"
#include "kobc/kobc_ls_json.h"
#include "kobc/kobc_paths.h"
#include "platform/dos/dos_names.h"

#include <cstdio>

namespace kobc {

namespace {
bool is_dots(std::string_view name) { return name == "." || name == ".."; }

void print_entries(const Session& session, const std::vector<DriveEntry>& entries)
{
    for (const DriveEntry& entry : entries) {
        std::string line = session.listing.json ? json_entry(entry)
                                                : entry_line(entry.packed, entry.info,
                                                             session.listing.human_sizes ? SizeForm::human
                                                                                         : SizeForm::bytes);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

// An empty directory is only said: standard error, status 0. The drive's
// present directory ("ls", "ls B:") is named by its drive alone.
int say_empty(const DriveName& where, const std::string& shown)
{
    if (where.name.empty() && where.directories.empty() && !where.rooted) {
        std::fprintf(stderr, "kobc: the directory of drive %c: is empty\n", 'A' + where.drive);
        return exit_done;
    }
    return report(shown, "the directory is empty", exit_done);
}

// Every entry of the drive's present directory, "." and ".." too.
int list_contents(const Session& session, const DriveName& where, const std::string& shown)
{
    DriveListing listing = read_drive_listing(session, where.drive, every_entry(), true);
    if (!listing.complete())
        return report_listing(session, shown, listing);
    print_entries(session, listing.entries);
    warn_if_cut(session, shown, listing);
    return listing.entries.empty() ? say_empty(where, shown) : exit_done;
}

// What a pattern matched: nothing is a failure, as ls makes of a name it
// cannot find, but for a pattern of every entry on an empty directory.
int list_matches(const Session& session, const DriveName& where, const DriveListing& listing)
{
    print_entries(session, listing.entries);
    warn_if_cut(session, where.shown, listing);
    if (!listing.entries.empty())
        return exit_done;
    if (where.name == "*" || where.name == "*.*")
        return say_empty(where, where.shown);
    return report(where.shown, "no entry on the drive matches", exit_refused);
}

// The entry of exactly that name, as DOS reads it: any case, and
// "GAMES." is GAMES.
const DriveEntry* exact_entry(const DriveListing& listing, const std::string& dos_name)
{
    std::string wanted = dos_upper(drop_trailing_dot(dos_name));
    for (const DriveEntry& entry : listing.entries) {
        if (dos_upper(entry.dos) == wanted)
            return &entry;
    }
    return nullptr;
}

// The name of the last part of `text` as the drive lists a directory of
// that name: its DOS name, or the alias of one that is none ("My Programs").
std::string listed_form(const std::string& text)
{
    DriveName as_directory;
    std::string reason;
    if (!parse_drive_name(text + "\\", as_directory, reason) || as_directory.directories.empty())
        return "";
    return as_directory.directories.back();
}

// ls of a name without a wildcard: `names` are what it may be listed as
// (its own, then its alias), the directories already entered.
int list_named(const Session& session, const DriveName& where, const std::vector<std::string>& names)
{
    DriveListing first;
    for (size_t i = 0; i < names.size(); ++i) {
        kob_client::PackedName pattern;
        std::string reason;
        if (!pack_pattern(names[i], pattern, reason))
            continue;
        DriveListing listing = read_drive_listing(session, where.drive, pattern, is_dots(names[i]));
        if (!listing.complete())
            return report_listing(session, where.shown, listing);
        if (const DriveEntry* exact = exact_entry(listing, names[i])) {
            if (!exact->directory() || session.listing.entry_itself) {
                print_entries(session, {*exact});
                return exit_done;
            }
            if (int status = enter_directory(session, where.drive, exact->dos, where.shown); status != exit_done)
                return status;
            return list_contents(session, where, where.shown);
        }
        if (i == 0)
            first = std::move(listing);
    }
    return list_matches(session, where, first);
}
} // namespace

int run_ls(const Session& session, const Arguments& arguments)
{
    std::string text = arguments.empty() ? "A:" : arguments[0];
    DriveName where;
    std::string reason;
    if (!parse_drive_name(text, where, reason))
        return report(where.shown, reason, exit_usage);

    std::vector<std::string> names; // a name without a wildcard: as typed, then as listed
    if (session.listing.entry_itself && where.name.empty() && !where.directories.empty()) {
        // "A:GAMES\" with -d: the entry GAMES itself, as ls -d dir/ shows it.
        where.name = where.directories.back();
        where.directories.pop_back();
        names = {where.name};
    } else if (is_dots(where.name) && !session.listing.entry_itself) {
        where.directories.push_back(where.name); // "A:.." lists the directory above
        where.name.clear();
    } else if (!where.name.empty() && !has_wildcard(where.name)) {
        names = {where.name};
        if (std::string listed = listed_form(text); !listed.empty() && listed != where.name)
            names.push_back(listed);
    }
    kob_client::PackedName pattern;
    if (names.empty() && !pack_pattern(where.name, pattern, reason))
        return report(where.shown, reason, exit_usage);
    if (!names.empty() && !pack_pattern(names.back(), pattern, reason))
        return report(where.shown, reason, exit_usage);

    if (int status = enter_directories(session, where); status != exit_done)
        return status;
    if (where.name.empty())
        return list_contents(session, where, where.shown);
    if (!names.empty())
        return list_named(session, where, names);
    // Hidden entries too: the letters show which they are.
    DriveListing listing = read_drive_listing(session, where.drive, pattern, true);
    if (!listing.complete())
        return report_listing(session, where.shown, listing);
    return list_matches(session, where, listing);
}

} // namespace kobc

// rm, mv, attr, touch, df and cd: the drive commands (ls has a file of its own).

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_paths.h"
#include "kobc/kobc_dates.h"
#include "kobc/kobc_directory_check.h"

#include <cstdio>
#include <ctime>

namespace kobc {

using kob_client::ClientError;
using kob_client::PackedName;

namespace {
// "A:" alone (or nothing: A:) names a drive.
bool take_drive(std::string_view text, uint8_t& drive, std::string& reason)
{
    DriveName name;
    if (!parse_drive_name(text, name, reason))
        return false;
    // Text that holds a name after the drive is refused, and `drive` is written only once
    // everything has passed.
    if (!name.name.empty()) {
        reason = "a drive is A:, B: or C:";
        return false;
    }
    drive = name.drive;
    return true;
}

std::string drive_text(uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// What an entry is, told to the user when the server refused something.
struct EntryFacts {
    bool exists = false;
    uint8_t attribute = 0;
};

// Asks after a name; trouble on the line is handed back in `error`.
EntryFacts look_up(const Session& session, uint8_t drive, const PackedName& name, ClientError& error)
{
    EntryFacts facts;
    auto entry = kob_client::entry_info_get(session.line, drive, name);
    // A refusal is taken to mean that the name is not there, so it becomes `none` and shows only
    // as `exists` being false. Callers must test `error` before they use the facts.
    error = entry.error == ClientError::refused ? ClientError::none : entry.error;
    facts.exists = entry.ok();
    facts.attribute = entry.value.attribute;
    return facts;
}

// "+r", "-h", "+rh": the attribute changes attr takes.
bool parse_changes(const Arguments& changes, uint8_t& set, uint8_t& clear, std::string& reason)
{
    // With no changes at all both stay 0 and the result is true, which run_attr relies on when it
    // only shows an entry. After a failure they may hold the bits of the letters read so far.
    set = clear = 0;
    for (const std::string& change : changes) {
        if (change.size() < 2 || (change[0] != '+' && change[0] != '-')) {
            reason = "a change is +r, -r, +h, -h, +s, -s, +a or -a (letters may be joined: +rh)";
            return false;
        }
        // The sign holds for all letters of its word: "+rh" puts both bits in `set`. A second sign
        // inside the word, as in "+r-h", is refused as an unknown letter.
        for (size_t i = 1; i < change.size(); ++i) {
            uint8_t bit = 0;
            switch (change[i]) {
            case 'r':
            case 'R':
                bit = DosAttribute::read_only;
                break;
            case 'h':
            case 'H':
                bit = DosAttribute::hidden;
                break;
            case 's':
            case 'S':
                bit = DosAttribute::system;
                break;
            case 'a':
            case 'A':
                bit = DosAttribute::archive;
                break;
            default:
                reason = std::string("no attribute '") + change[i] + "' (r read-only, h hidden, s system, a archive)";
                return false;
            }
            (change[0] == '+' ? set : clear) |= bit;
        }
    }
    return true;
}
} // namespace

// Looks the entry up, then deletes it, and after a refusal asks the drive again to tell the user
// what happened. The name is checked before anything goes over the line, so a usage error leaves
// the drive alone.
int run_rm(const Session& session, const Arguments& arguments)
{
    DriveName name;
    PackedName packed;
    std::string reason;
    if (!take_file_name(arguments[0], name, packed, reason))
        return report(arguments[0], reason, exit_usage);
    // The requests below carry a drive and a bare name, with no path, so the name's directories
    // have to be entered before the first of them.
    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    // Asked first: a name that is gone after a refused delete is then one
    // the delete removed, not one that was never there.
    ClientError error;
    EntryFacts facts = look_up(session, name.drive, packed, error);
    if (error != ClientError::none)
        return report_failure(session, name.shown, error, "");
    if (!facts.exists)
        return report(name.shown, "no such file on the drive", exit_refused);
    if (facts.attribute & DosAttribute::directory)
        return report(name.shown, "is a directory; the server deletes files only", exit_refused);
    auto deleted = kob_client::delete_entry(session.line, name.drive, packed);
    if (deleted.ok())
        return exit_done;
    // Only a refusal is worth looking into; after any other error the questions below would go
    // over a line that has just failed.
    if (deleted.error != ClientError::refused)
        return report_failure(session, name.shown, deleted.error, "");
    // An error byte does not prove that nothing happened, so the drive is asked. A file that is
    // gone after all is reported as deleted, but the status is still exit_refused.
    if (change_seen(session, name.drive, packed, nullptr, error) == ChangeSeen::made)
        return report(name.shown, made_despite_error_text("deleted"), exit_refused);
    // change_seen hands back its own trouble in `error`. Then nothing is known about the file, and
    // no reason for the refusal may be given.
    if (error != ClientError::none)
        return report_after_refusal(session, name.shown, error);
    std::string otherwise = "the server could not delete it";
    if (facts.attribute & DosAttribute::read_only)
        otherwise = "is read-only (kobc attr " + name.shown + " -r makes it writable)";
    return report_refused_change(session, name, &packed, otherwise);
}

// Both names are checked in full before any request, since the server gets two bare names and
// could not tell that NEW was meant for another drive or directory. After a refusal the drive is
// asked which of the two names was the cause.
int run_mv(const Session& session, const Arguments& arguments)
{
    DriveName old_name, new_name;
    PackedName old_packed, new_packed;
    std::string reason;
    if (!take_file_name(arguments[0], old_name, old_packed, reason))
        return report(arguments[0], reason, exit_usage);
    // NEW names a file on the same drive; a drive of its own must be that one.
    std::string new_text = arguments[1];
    // NEW without a drive takes OLD's, not the default one: with OLD on B:, "X.BAS" becomes
    // "B:X.BAS". Messages about NEW still show it as it was typed.
    if (!(new_text.size() >= 2 && new_text[1] == ':'))
        new_text = drive_text(old_name.drive) + new_text;
    if (!take_file_name(new_text, new_name, new_packed, reason))
        return report(arguments[1], reason, exit_usage);
    if (new_name.drive != old_name.drive)
        return report(arguments[1], "the server renames within one drive only", exit_usage);
    // NEW without directories is beside OLD; with them, they must be OLD's.
    if (!new_name.directories.empty() &&
        (new_name.directories != old_name.directories || new_name.rooted != old_name.rooted))
        return report(arguments[1], "the server renames within one directory only", exit_usage);

    // Entering OLD's directories serves both names, as the checks above let NEW through only with
    // the same directories or none.
    if (int status = enter_directories(session, old_name); status != exit_done)
        return status;
    auto renamed = kob_client::rename_entry(session.line, old_name.drive, old_packed, new_packed);
    if (renamed.ok())
        return exit_done;
    if (renamed.error != ClientError::refused)
        return report_failure(session, old_name.shown, renamed.error, "");
    ClientError error;
    // Both names are passed here, unlike in run_rm, so that a rename made in spite of the error
    // byte can be told from one that was not.
    if (change_seen(session, old_name.drive, old_packed, &new_packed, error) == ChangeSeen::made)
        return report(old_name.shown, made_despite_error_text("renamed to " + new_name.shown), exit_refused);
    if (error != ClientError::none)
        return report_after_refusal(session, old_name.shown, error);
    // The two lookups share `error`, so the second is made only when the first went well, and
    // `error` is tested before either result is used.
    EntryFacts old_facts = look_up(session, old_name.drive, old_packed, error);
    EntryFacts new_facts;
    if (error == ClientError::none)
        new_facts = look_up(session, new_name.drive, new_packed, error);
    if (error != ClientError::none)
        return report_after_refusal(session, old_name.shown, error);
    // A missing OLD is reported before an existing NEW: if both hold, the missing file is what the
    // user hears about.
    if (!old_facts.exists)
        return report(old_name.shown, "no such file on the drive", exit_refused);
    if (new_facts.exists)
        return report(new_name.shown, "exists already; the server does not replace files", exit_refused);
    return report_refused_change(session, old_name, &old_packed, "the server could not rename it");
}

// Shows the entry when only a name is given, otherwise changes its attributes. The entry is read
// first in both cases, because the new attributes are worked out from the present ones.
int run_attr(const Session& session, const Arguments& arguments)
{
    DriveName name;
    PackedName packed;
    std::string reason;
    if (!take_file_name(arguments[0], name, packed, reason))
        return report(arguments[0], reason, exit_usage);
    uint8_t set = 0, clear = 0;
    // Everything after the name is a change. They are parsed before the drive is touched, so one
    // wrong letter stops the whole command.
    if (!parse_changes(Arguments(arguments.begin() + 1, arguments.end()), set, clear, reason))
        return report("attr", reason, exit_usage);

    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (!entry.ok())
        return report_failure(session, name.shown, entry.error, "no such entry on the drive");
    if (arguments.size() == 1) {
        std::printf("%s\n", entry_line(packed, entry.value).c_str());
        std::fflush(stdout);
        return exit_done;
    }
    // The type bits are the entry's own; only the four others change.
    uint8_t attribute = static_cast<uint8_t>(((entry.value.attribute | set) & ~clear) & changeable_attributes);
    // A time and date of 0 leave the entry's own alone.
    auto changed = kob_client::entry_info_set(session.line, name.drive, packed, attribute, 0, 0);
    // Tested before the general failure below, which would otherwise report a refusal without its
    // likely reason.
    if (changed.error == ClientError::refused) {
        // Setting or clearing hidden or system counts alike: "-h" gets the longer explanation just
        // as "+h" does.
        bool extended = ((set | clear) & (DosAttribute::hidden | DosAttribute::system)) != 0;
        return report_refused_change(session, name, &packed,
                                     extended ? "the server could not change the attributes (hidden and system "
                                                "need a file system with extended attributes)"
                                              : "the server could not change the attributes");
    }
    if (!changed.ok())
        return report_failure(session, name.shown, changed.error, "");
    return exit_done;
}

int run_touch(const Session& session, const Arguments& arguments)
{
    DriveName name;
    PackedName packed;
    std::string reason;
    if (!take_file_name(arguments[0], name, packed, reason))
        return report(arguments[0], reason, exit_usage);
    // The host's present time serves when no date is given; dos_stamp_of rounds an odd second
    // down.
    DosStamp stamp = dos_stamp_of(std::time(nullptr));
    if (arguments.size() > 1) {
        // The shell splits a date and time written without quotes, so two arguments are joined
        // again: "2024-05-01" and "12:34" become "2024-05-01 12:34".
        std::string text = arguments[1] + (arguments.size() == 3 ? " " + arguments[2] : "");
        if (!parse_dos_stamp(text, stamp, reason))
            return report(text, reason, exit_usage);
    }

    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (!entry.ok())
        return report_failure(session, name.shown, entry.error, "no such file on the drive");
    if (entry.value.attribute & DosAttribute::directory)
        return report(name.shown, "is a directory; the server sets the dates of files only", exit_refused);
    // The request sets attributes and date together, so the entry's own four changeable bits are
    // sent back to keep them as they are.
    uint8_t attribute = entry.value.attribute & changeable_attributes;
    // The time goes before the date in this call. The date is never 0, as even 1980-01-01 packs to
    // 33, so midnight is not taken for the pair of zeros that leaves the dates alone.
    auto changed = kob_client::entry_info_set(session.line, name.drive, packed, attribute, stamp.time, stamp.date);
    if (changed.error == ClientError::refused)
        return report_refused_change(session, name, &packed, "the server could not set the date");
    if (!changed.ok())
        return report_failure(session, name.shown, changed.error, "");
    return exit_done;
}

int run_df(const Session& session, const Arguments& arguments)
{
    uint8_t drive = 0;
    std::string reason;
    std::string text = arguments.empty() ? "A:" : arguments[0];
    if (!take_drive(text, drive, reason))
        return report(text, reason, exit_usage);
    // No directories are entered here, as free space belongs to the whole drive, so the line is
    // made ready by this call instead.
    if (ClientError error = reach_request_start(session); error != ClientError::none)
        return report_failure(session, drive_text(drive), error, "");
    auto free_space = kob_client::free_space(session.line, drive);
    if (!free_space.ok())
        return report_failure(session, drive_text(drive), free_space.error, "the server refused the request");
    // The count stops at this value, so it is shown as a lower bound rather than an exact figure.
    if (free_space.value == 0xFFFFFF)
        std::printf("%s 16777215+ bytes free (the protocol counts no further)\n", drive_text(drive).c_str());
    else
        std::printf("%s %u bytes free\n", drive_text(drive).c_str(), free_space.value);
    std::fflush(stdout);
    return exit_done;
}

// Reads the first argument without a test, so the caller must have made sure there is one.
int run_cd(const Session& session, const Arguments& arguments) { return change_directory(session, arguments[0]); }

} // namespace kobc

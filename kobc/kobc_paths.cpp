// Walking into the directories of a path and back out of them.

#include "kobc/kobc_paths.h"

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_listing.h"

#include <algorithm>

namespace kobc {

using kob_client::ClientError;

namespace {
constexpr uint8_t path_terminator = 0x0D;
constexpr size_t longest_path = 127; // what the server stores of a path

std::string drive_letter(uint8_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

ClientError send_change(const Session& session, uint8_t drive, const std::string& path)
{
    tell_request(session, "cd " + drive_letter(drive) + path);
    return kob_client::change_dir(session.line, drive, path, path_terminator).error;
}

// Sends the directories as few changes of directory as the path's length
// allows.
ClientError change_along(const Session& session, uint8_t drive, const std::vector<std::string>& steps)
{
    std::string path;
    for (const std::string& step : steps) {
        if (!path.empty() && path.size() + 1 + step.size() > longest_path) {
            if (ClientError error = send_change(session, drive, path); error != ClientError::none)
                return error;
            path.clear();
        }
        path += (path.empty() ? "" : "\\") + step;
    }
    return path.empty() ? ClientError::none : send_change(session, drive, path);
}

struct Listing {
    std::vector<DriveEntry> entries;
    const DriveEntry* named(const std::string& dos) const
    {
        auto found = std::find_if(entries.begin(), entries.end(), [&](const DriveEntry& e) { return e.dos == dos; });
        return found == entries.end() ? nullptr : &*found;
    }
};

ClientError read_listing(const Session& session, uint8_t drive, Listing& listing)
{
    listing.entries.clear();
    return list_directory(session, drive, every_entry(), listing.entries, true);
}

enum class Climb : uint8_t {
    climbed,
    at_root, // the drive's root, which lists no ".."
    at_top,  // the server lets the client no higher
    lost,
};

// One directory up, noting the name of the one left in `left`. At the
// root (which lists no "..") and at the top the server lets the client
// reach (it refuses the change, which leaves the listing as it was)
// nothing moves.
ClientError climb_one(const Session& session, uint8_t drive, Climb& climb, std::string& left)
{
    Listing here;
    if (ClientError error = read_listing(session, drive, here); error != ClientError::none)
        return error;
    const DriveEntry* dot = here.named(".");
    if (!dot || !here.named("..")) {
        climb = Climb::at_root;
        return ClientError::none;
    }
    kob_client::EntryInfo self = dot->info;
    if (ClientError error = send_change(session, drive, ".."); error != ClientError::none)
        return error;
    Listing parent;
    if (ClientError error = read_listing(session, drive, parent); error != ClientError::none)
        return error;
    if (same_names(parent.entries, here.entries)) {
        climb = Climb::at_top;
        return ClientError::none;
    }
    std::vector<const DriveEntry*> candidates;
    for (const DriveEntry& entry : parent.entries) {
        if (entry.directory() && !entry.dots() && entry.info.date == self.date && entry.info.time == self.time)
            candidates.push_back(&entry);
    }
    climb = Climb::lost;
    if (candidates.size() == 1) {
        left = candidates[0]->dos;
        climb = Climb::climbed;
        return ClientError::none;
    }
    for (const DriveEntry* candidate : candidates) {
        if (ClientError error = send_change(session, drive, candidate->dos); error != ClientError::none)
            return error;
        Listing inside;
        ClientError error = read_listing(session, drive, inside);
        if (error == ClientError::none)
            error = send_change(session, drive, "..");
        if (error != ClientError::none)
            return error;
        if (same_names(inside.entries, here.entries)) {
            left = candidate->dos;
            climb = Climb::climbed;
            return ClientError::none;
        }
    }
    // Lost: back down where it may be, at least not above it.
    return ClientError::none;
}

// Climbs from where the command found the drive to its root, keeping the
// way back down in the trail. A root the server does not let the client
// reach (it serves a folder below it) is refused, and the drive put back.
int climb_to_top(const Session& session, uint8_t drive, const std::string& shown)
{
    DriveTrail& trail = session.trail[drive];
    if (ClientError error = climb_back(session, drive, trail.entered); error != ClientError::none)
        return report_failure(session, shown, error, "");
    std::vector<std::string> down;
    for (;;) {
        Climb climb;
        std::string left;
        if (ClientError error = climb_one(session, drive, climb, left); error != ClientError::none)
            return report_failure(session, shown, error, "");
        if (climb == Climb::at_root)
            break;
        if (climb == Climb::at_top) {
            ClientError ignored = change_along(session, drive, down);
            (void)ignored; // what the user hears about is the root out of reach
            return report(shown,
                          "the drive's root is out of the server's reach (it serves a folder below it): write "
                          "the path from where the drive is, without the leading \\",
                          exit_refused);
        }
        if (climb == Climb::lost) {
            ClientError ignored = change_along(session, drive, down); // back as near as kobc knows
            (void)ignored; // what the user hears about is the lost way
            return report(shown,
                          "kobc lost its way back from the top (two directories look the same), so it goes no "
                          "higher: write the path from where the drive is, without the leading \\",
                          exit_refused);
        }
        down.insert(down.begin(), left);
    }
    // "." first marks a trail that climbed, even from the top itself.
    down.insert(down.begin(), ".");
    for (const std::string& step : trail.down) {
        if (step != ".")
            down.push_back(step);
    }
    trail.down = down;
    return exit_done;
}
} // namespace

ClientError climb_back(const Session& session, uint8_t drive, unsigned levels)
{
    std::vector<std::string> ups(std::min(levels, session.trail[drive].entered), "..");
    ClientError error = change_along(session, drive, ups);
    if (error == ClientError::none)
        session.trail[drive].entered -= static_cast<unsigned>(ups.size());
    return error;
}

void climb_back_everywhere(const Session& session)
{
    for (uint8_t drive = 0; drive < 3; ++drive) {
        DriveTrail& trail = session.trail[drive];
        if (climb_back(session, drive, trail.entered) != ClientError::none)
            return; // the line failed; what failed first has been told
        std::vector<std::string> down;
        for (const std::string& step : trail.down) {
            if (step != ".")
                down.push_back(step);
        }
        if (change_along(session, drive, down) != ClientError::none)
            return;
        trail.down.clear();
    }
}

namespace {
// Enters `dos_name`, whose entry information is `known` where the caller
// has it from a listing just read (else it is asked for).
int enter_known(const Session& session, uint8_t drive, const std::string& dos_name, const kob_client::EntryInfo* known,
                const std::string& shown)
{
    std::string reason;
    if (!is_dos_name(dos_name, reason))
        return report(shown, reason, exit_usage);
    // A byte at or below 21h, or FFh, ends the path of a change of
    // directory: such a name would lead the drive somewhere else.
    if (std::any_of(dos_name.begin(), dos_name.end(),
                    [](char c) { return static_cast<uint8_t>(c) <= 0x21 || static_cast<uint8_t>(c) == 0xFF; }))
        return report(shown, "a change of directory cannot carry this name (a blank, a \"!\" or a control byte)",
                      exit_refused);
    kob_client::Answer<kob_client::EntryInfo> entry;
    if (known)
        entry.value = *known;
    else
        entry = kob_client::entry_info_get(session.line, drive, kob_client::pack_name(dos_name));
    if (!entry.ok())
        return report_failure(session, shown, entry.error,
                              "no such directory on the drive: " + dos_to_local(dos_name));
    if (!(entry.value.attribute & DosAttribute::directory))
        return report(shown, "not a directory: " + dos_to_local(dos_name), exit_refused);
    kob_client::PackedName packed = kob_client::pack_name(dos_name);
    if (ClientError error = send_change(session, drive, dos_name); error != ClientError::none)
        return report_failure(session, shown, error, "the server refused the change of directory");
    // The server answers a change it could not make the same (a path longer
    // than DOS takes, a folder it may not read): the drive still lists the
    // directory then, and its "." is not that directory.
    auto still = kob_client::find(session.line, drive, FindMode::forward_all, 0, packed);
    if (!still.ok())
        return report_failure(session, shown, still.error, "the server refused the search");
    if (still.value.found) {
        auto dot = kob_client::entry_info_get(session.line, drive, kob_client::pack_name("."));
        if (!dot.ok() && dot.error != ClientError::refused)
            return report_failure(session, shown, dot.error, "");
        if (!dot.ok() || dot.value.date != entry.value.date || dot.value.time != entry.value.time)
            return report(shown,
                          "the server did not change to " + dos_to_local(dos_name) +
                              " (a path longer than DOS takes, 127 characters?)",
                          exit_refused);
    }
    ++session.trail[drive].entered;
    return exit_done;
}
} // namespace

int enter_directory(const Session& session, uint8_t drive, const std::string& dos_name, const std::string& shown)
{
    return enter_known(session, drive, dos_name, nullptr, shown);
}

int enter_listed_directory(const Session& session, uint8_t drive, const DriveEntry& entry, const std::string& shown)
{
    return enter_known(session, drive, entry.dos, &entry.info, shown);
}

namespace {
// Walks the directories of `name` from where the drive stands (or from the
// top, for a rooted path). `for_good`: kobc cd, where ".." above the start
// really moves the drive.
int walk(const Session& session, const DriveName& name, bool for_good)
{
    if (ClientError error = refresh_drive(session, name.drive); error != ClientError::none)
        return report_failure(session, name.shown, error, "the server refused to read the drive again");
    if (name.rooted) {
        if (int status = climb_to_top(session, name.drive, name.shown))
            return status;
    }
    unsigned entered_here = 0;
    for (const std::string& directory : name.directories) {
        if (directory == ".")
            continue;
        if (directory != "..") {
            if (int status = enter_directory(session, name.drive, directory, name.shown))
                return status;
            ++entered_here;
            continue;
        }
        if (entered_here > 0) {
            if (ClientError error = climb_back(session, name.drive, 1); error != ClientError::none)
                return report_failure(session, name.shown, error, "");
            --entered_here;
            continue;
        }
        // Above where the walk began.
        DriveTrail& trail = session.trail[name.drive];
        Climb climb;
        std::string left;
        if (ClientError error = climb_one(session, name.drive, climb, left); error != ClientError::none)
            return report_failure(session, name.shown, error, "");
        if (climb == Climb::at_root)
            return report(name.shown, "the drive is at its root: there is nothing above it", exit_refused);
        if (climb == Climb::at_top)
            return report(name.shown, "the server lets the client no higher (it serves no folder above)",
                          exit_refused);
        if (climb == Climb::lost && !for_good)
            return report(name.shown, "kobc lost its way back (two directories look the same)", exit_refused);
        if (!for_good) {
            if (trail.down.empty())
                trail.down.push_back(".");
            trail.down.insert(trail.down.begin() + 1, left);
        }
    }
    return exit_done;
}
} // namespace

int enter_directories(const Session& session, const DriveName& name) { return walk(session, name, false); }

int change_directory(const Session& session, const std::string& argument)
{
    DriveName where;
    std::string reason;
    bool drive_alone = argument.size() == 2 && argument[1] == ':';
    // Every part of the path is a directory: a separator after it says so.
    if (!parse_drive_name(drive_alone || argument.empty() ? argument : argument + "\\", where, reason))
        return report(argument, reason, exit_usage);
    where.shown = argument;
    int status = walk(session, where, true);
    if (status == exit_done) {
        // kobc cd moves the drive for good: no way back to keep.
        session.trail[where.drive] = DriveTrail{};
    }
    return status;
}

} // namespace kobc

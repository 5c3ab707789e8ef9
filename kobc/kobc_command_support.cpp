// Messages, names and entry lines shared by kobc's commands.

#include "kobc/kobc_command_support.h"

#include "kobc/kobc_dates.h"
#include "kobc/kobc_line.h"
#include "kobc/kobc_ls_sizes.h"
#include "kobc/kobc_shown_name.h"
#include "client/request_start.h"

#include <cstdio>

namespace kobc {

using kob_client::ClientError;

int report(std::string_view subject, std::string_view text, int status)
{
    // Names from the server and the command line may hold what a terminal
    // obeys: printed escaped, as ls prints them.
    std::string shown_subject = escape_controls(subject), shown_text = escape_controls(text);
    // A bare drive ("A:") ends in its own colon: no second one after it.
    const char* colon = !shown_subject.empty() && shown_subject.back() == ':' ? "" : ":";
    std::fprintf(stderr, "kobc: %s%s %s\n", shown_subject.c_str(), colon, shown_text.c_str());
    return status;
}

namespace {
// What went wrong on the line, in words that say what to check.
std::string line_trouble_text(const Session& session, ClientError error)
{
    switch (error) {
    case ClientError::timeout: {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", session.line.timeout_ms / 1000.0);
        return "no answer from the server on " + session.line_name + " within " + seconds +
               " s (is kob running on the other end, at the same speed?)";
    }
    case ClientError::line_closed:
        // A server that serves another client accepts a connection and
        // closes it before it sends anything: a close before the first
        // answer is that refusal, a close later the end of the server or
        // of the line.
        if (session.over_tcp && !session.line_checked) {
            // A server that was killed closes too: it listens no more.
            std::string reason;
            if (!ClientConnection::open(LineSettings{.name = session.line_name}, reason))
                return "the server closed the connection and nothing listens on " + session.line_name +
                       " any more (it ended, or was killed): " + reason;
            return "the server refused the connection: it serves another client (try again when it is done)";
        }
        return "the line " + session.line_name + " went away (the server ended or the cable was pulled)";
    case ClientError::bad_checksum:
        return "blocks kept arriving with bad checksums (a noisy line, or a wrong speed?)";
    case ClientError::unexpected:
        if (!session.line_checked)
            return "the line answers, but never as kob does when kobc looks for the start of a request "
                   "(a wrong speed, or another program on the line?)";
        return "the server sent a byte that the protocol does not allow here "
               "(another program on the line, a wrong speed, or a server still busy with an earlier request?)";
    case ClientError::none:
    case ClientError::refused:
        break;
    }
    return "trouble on the line";
}

constexpr char quit_text[] =
    "the server quit in the middle of the request (q or Ctrl-C at its console) and closed the line";
} // namespace

ServerAfterRefusal server_after_refusal(const Session& session)
{
    // A server that quits sends the error byte in place of every answer to
    // the request in hand, then reads nothing more and closes the line; one
    // that refused serves on. A free-space request, which changes nothing,
    // tells which.
    auto answer = kob_client::free_space(session.line, 0);
    if (answer.ok())
        return ServerAfterRefusal::serving;
    if (answer.error == ClientError::line_closed)
        return ServerAfterRefusal::quit;
    // An error byte out of place (ESC at the server's console) leaves the
    // server in the middle of a request: it is brought back to the start.
    kob_client::recover_request_start(session.line, session.bits_per_second);
    return ServerAfterRefusal::unknown;
}

int report_failure(const Session& session, std::string_view subject, ClientError error, std::string_view refused_text,
                   std::string_view tail)
{
    if (error == ClientError::none)
        return exit_done;
    if (error == ClientError::timeout && session.stop && *session.stop) {
        // A wait that the stop cut short: the request is left, not failed.
        kob_client::recover_request_start(session.line, session.bits_per_second);
        return report(subject, "stopped", exit_stopped);
    }
    if (error == ClientError::refused) {
        if (server_after_refusal(session) == ServerAfterRefusal::quit)
            return report(subject, std::string(quit_text) + std::string(tail), exit_line);
        return report(subject, refused_text, exit_refused);
    }
    int status = report(subject, line_trouble_text(session, error) + std::string(tail), exit_line);
    // After a timeout or a byte out of place the server may be anywhere in
    // a request: it is brought back to the start of one before kobc gives
    // up, so the next run finds it ready. Before the first check there is
    // no second try: that check is the recovery.
    if (session.line_checked && (error == ClientError::timeout || error == ClientError::unexpected))
        kob_client::recover_request_start(session.line, session.bits_per_second);
    return status;
}

int report_after_refusal(const Session& session, std::string_view subject, ClientError error)
{
    if (error == ClientError::line_closed)
        return report(subject, quit_text, exit_line);
    return report_failure(session, subject, error, "");
}

bool take_file_name(std::string_view text, DriveName& name, kob_client::PackedName& packed, std::string& reason)
{
    if (!parse_drive_name(text, name, reason) || !is_dos_name(name.name, reason))
        return false;
    packed = kob_client::pack_name(name.name);
    return true;
}

ClientError reach_request_start(const Session& session)
{
    if (session.line_checked)
        return ClientError::none;
    ClientError error = kob_client::find_request_start(session.line, session.bits_per_second);
    session.line_checked = error == ClientError::none;
    return error;
}

ClientError refresh_drive(const Session& session, uint8_t drive)
{
    constexpr uint8_t path_terminator = 0x0D;
    if (ClientError error = reach_request_start(session); error != ClientError::none)
        return error;
    return kob_client::change_dir(session.line, drive, "", path_terminator).error;
}

DriveChanges drive_takes_changes(const Session& session, uint8_t drive, const kob_client::PackedName* name,
                                 ClientError& error)
{
    error = ClientError::none;
    kob_client::PackedName subject{};
    if (name) {
        subject = *name;
    } else {
        // The first entry of the drive that a change may name: "." and ".."
        // never are.
        kob_client::PackedName everything;
        everything.fill('?');
        bool found = false;
        for (int16_t start = 0; !found;) {
            auto one = kob_client::find(session.line, drive, FindMode::forward_all, start, everything);
            if (!one.ok()) {
                error = one.error == ClientError::refused ? ClientError::none : one.error;
                return DriveChanges::unknown;
            }
            if (!one.value.found)
                return DriveChanges::unknown; // an empty drive has nothing to try on
            found = one.value.name[0] != '.';
            subject = one.value.name;
            start = static_cast<int16_t>(one.value.index + 1);
        }
    }
    auto entry = kob_client::entry_info_get(session.line, drive, subject);
    if (!entry.ok()) {
        error = entry.error == ClientError::refused ? ClientError::none : entry.error;
        return DriveChanges::unknown;
    }
    // The entry's own attributes and a date and time of 0, which the server
    // leaves alone: nothing changes, yet a drive where nothing may change
    // refuses it as it refuses every change.
    uint8_t own = entry.value.attribute & changeable_attributes;
    auto same = kob_client::entry_info_set(session.line, drive, subject, own, 0, 0);
    if (same.ok())
        return DriveChanges::allowed;
    if (same.error != ClientError::refused) {
        error = same.error;
        return DriveChanges::unknown;
    }
    return DriveChanges::refused;
}

int report_refused_change(const Session& session, const DriveName& name, const kob_client::PackedName* entry,
                          std::string_view otherwise)
{
    if (server_after_refusal(session) == ServerAfterRefusal::quit)
        return report_after_refusal(session, name.shown, ClientError::line_closed);
    ClientError error;
    DriveChanges changes = drive_takes_changes(session, name.drive, entry, error);
    if (changes == DriveChanges::refused)
        return report(name.shown, read_only_text(name.drive), exit_refused);
    if (error != ClientError::none)
        return report_after_refusal(session, name.shown, error);
    if (changes == DriveChanges::unknown)
        return report(name.shown,
                      std::string(otherwise) + "; or the drive is read-only (it lists nothing to ask that by)",
                      exit_refused);
    return report(name.shown, otherwise, exit_refused);
}

ChangeSeen change_seen(const Session& session, uint8_t drive, const kob_client::PackedName& gone,
                       const kob_client::PackedName* there, ClientError& error)
{
    // The server rebuilds its listing only after a change it answers as
    // done: read anew, the drive shows what really happened.
    error = refresh_drive(session, drive);
    if (error != ClientError::none)
        return ChangeSeen::unknown;
    auto old_entry = kob_client::entry_info_get(session.line, drive, gone);
    error = old_entry.error == ClientError::refused ? ClientError::none : old_entry.error;
    if (error != ClientError::none || old_entry.ok())
        return error != ClientError::none ? ChangeSeen::unknown : ChangeSeen::not_made;
    if (!there)
        return ChangeSeen::made;
    auto new_entry = kob_client::entry_info_get(session.line, drive, *there);
    error = new_entry.error == ClientError::refused ? ClientError::none : new_entry.error;
    if (error != ClientError::none)
        return ChangeSeen::unknown;
    return new_entry.ok() ? ChangeSeen::made : ChangeSeen::not_made;
}

std::string made_despite_error_text(std::string_view what)
{
    return std::string(what) + ", though the server answered with its error byte: it may not have committed the "
                               "change to its disk (the server's log says why)";
}

std::string read_only_text(uint8_t drive)
{
    return std::string("drive ") + static_cast<char>('A' + drive) +
           ": is read-only (the server serves it with --read-only): nothing on it can be made or changed";
}

std::string attribute_text(uint8_t attribute)
{
    std::string text = "-----";
    if (attribute & DosAttribute::directory)
        text[0] = 'd';
    else if (attribute & DosAttribute::volume_label)
        text[0] = 'v';
    if (attribute & DosAttribute::read_only)
        text[1] = 'r';
    if (attribute & DosAttribute::hidden)
        text[2] = 'h';
    if (attribute & DosAttribute::system)
        text[3] = 's';
    if (attribute & DosAttribute::archive)
        text[4] = 'a';
    return text;
}

std::string entry_line(const kob_client::PackedName& name, const kob_client::EntryInfo& info, SizeForm form)
{
    std::string amount = form == SizeForm::human ? human_size(info.size) : std::to_string(info.size);
    if (info.attribute & DosAttribute::directory)
        amount = "<DIR>";
    else if (info.size == 0xFFFFFF)
        amount += "+"; // the protocol counts no further
    char size[16];
    std::snprintf(size, sizeof size, "%*s", form == SizeForm::human ? 5 : 10, amount.c_str());
    return attribute_text(info.attribute) + "  " + format_dos_stamp({info.date, info.time}) + "  " + size + "  " +
           shown_name(kob_client::unpack_name(name));
}

} // namespace kobc

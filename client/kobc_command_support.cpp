// Messages, names and entry lines shared by kobc's commands.

#include "client/kobc_command_support.h"

#include "client/kobc_dates.h"
#include "client/request_start.h"

#include <cstdio>

namespace kobc {

using kob_client::ClientError;

// The views need not end in a zero byte, so each length goes along with its pointer. `status`
// comes back unchanged, which lets a caller print a message and settle its exit status in one
// expression.
int report(std::string_view subject, std::string_view text, int status)
{
    std::fprintf(stderr, "kobc: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
                 static_cast<int>(text.size()), text.data());
    return status;
}

namespace {
// What went wrong on the line, in words that say what to check.
std::string line_trouble_text(const Session& session, ClientError error)
{
    switch (error) {
    case ClientError::timeout: {
        char seconds[32];
        // %g drops trailing zeros: 1500 ms reads as "1.5" and 2000 ms as "2".
        std::snprintf(seconds, sizeof seconds, "%g", session.line.timeout_ms / 1000.0);
        return "no answer from the server on " + session.line_name + " within " + seconds +
               " s (is kob running on the other end, at the same speed?)";
    }
    case ClientError::line_closed:
        return "the line " + session.line_name + " went away (the server ended or the cable was pulled)";
    case ClientError::bad_checksum:
        return "blocks kept arriving with bad checksums (a noisy line, or a wrong speed?)";
    case ClientError::unexpected:
        // Until reach_request_start has succeeded once, a wrong byte means that kob was not yet
        // heard in step, so the advice is about the line itself and not about a busy server.
        if (!session.line_checked)
            return "the line answers, but never as kob does when kobc looks for the start of a request "
                   "(a wrong speed, or another program on the line?)";
        return "the server sent a byte that the protocol does not allow here "
               "(another program on the line, a wrong speed, or a server still busy with an earlier request?)";
    // report_failure deals with both of these before it asks for a text; they are listed to
    // complete the switch.
    case ClientError::none:
    case ClientError::refused:
        break;
    }
    return "trouble on the line";
}
} // namespace

int report_failure(const Session& session, std::string_view subject, ClientError error, std::string_view refused_text)
{
    if (error == ClientError::none)
        return exit_done;
    if (error == ClientError::refused)
        return report(subject, refused_text, exit_refused);
    int status = report(subject, line_trouble_text(session, error), exit_line);
    // After a timeout or a byte out of place the server may be anywhere in
    // a request: it is brought back to the start of one before kobc gives
    // up, so the next run finds it ready. Before the first check there is
    // no second try: that check is the recovery.
    if (session.line_checked && (error == ClientError::timeout || error == ClientError::unexpected))
        kob_client::recover_request_start(session.line, session.bits_per_second);
    return status;
}

bool take_file_name(std::string_view text, DriveName& name, kob_client::PackedName& packed, std::string& reason)
{
    if (!parse_drive_name(text, name, reason) || !is_dos_name(name.name, reason))
        return false;
    // Packing waits for both checks, so a name that fails either one leaves `packed` as it was.
    packed = kob_client::pack_name(name.name);
    return true;
}

ClientError reach_request_start(const Session& session)
{
    if (session.line_checked)
        return ClientError::none;
    ClientError error = kob_client::find_request_start(session.line, session.bits_per_second);
    // Success is remembered in the session, so later calls return at once; after a failure the
    // next call searches again.
    session.line_checked = error == ClientError::none;
    return error;
}

ClientError refresh_drive(const Session& session, uint8_t drive)
{
    constexpr uint8_t path_terminator = 0x0D;
    // The directory change must begin where the server expects a request, so an unchecked line is
    // brought there first. A failure of either step goes back to the caller unreported.
    if (ClientError error = reach_request_start(session); error != ClientError::none)
        return error;
    return kob_client::change_dir(session.line, drive, "", path_terminator).error;
}

std::string attribute_text(uint8_t attribute)
{
    // Five fixed columns: a hidden directory gives "d-h--". Directory and volume label share the
    // first column, and directory wins where both bits are set.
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

std::string entry_line(const kob_client::PackedName& name, const kob_client::EntryInfo& info)
{
    char size[16];
    // Each form is ten columns wide, so the names after it line up. 0xFFFFFF is the highest count,
    // so a file of exactly 16777215 bytes gets the plus sign too.
    if (info.attribute & DosAttribute::directory)
        std::snprintf(size, sizeof size, "%10s", "<DIR>");
    else if (info.size == 0xFFFFFF)
        std::snprintf(size, sizeof size, "%10s", "16777215+"); // the protocol counts no further
    else
        std::snprintf(size, sizeof size, "%10u", info.size);
    return attribute_text(info.attribute) + "  " + format_dos_stamp({info.date, info.time}) + "  " + size + "  " +
           dos_to_local(kob_client::unpack_name(name));
}

} // namespace kobc

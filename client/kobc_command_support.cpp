// Messages, names and entry lines shared by kobc's commands.

#include "client/kobc_command_support.h"

#include "client/kobc_dates.h"

#include <cstdio>

namespace kobc {

using kob_client::ClientError;

int report(std::string_view subject, std::string_view text, int status)
{
    std::fprintf(stderr, "kobc: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
                 static_cast<int>(text.size()), text.data());
    return status;
}

int report_failure(const Session& session, std::string_view subject, ClientError error, std::string_view refused_text)
{
    std::string text;
    switch (error) {
    case ClientError::none:
        return exit_done;
    case ClientError::refused:
        return report(subject, refused_text, exit_refused);
    case ClientError::timeout: {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", session.line.timeout_ms / 1000.0);
        text = "no answer from the server on " + session.line_name + " within " + seconds +
               " s (is kob running on the other end, at the same speed?)";
        break;
    }
    case ClientError::line_closed:
        text = "the line " + session.line_name + " went away (the server ended or the cable was pulled)";
        break;
    case ClientError::bad_checksum:
        text = "blocks kept arriving with bad checksums (a noisy line, or a wrong speed?)";
        break;
    case ClientError::unexpected:
        text = "the server sent a byte that the protocol does not allow here "
               "(another program on the line, a wrong speed, or a server still busy with an earlier request?)";
        break;
    }
    return report(subject, text, exit_line);
}

bool take_file_name(std::string_view text, DriveName& name, kob_client::PackedName& packed, std::string& reason)
{
    if (!parse_drive_name(text, name, reason) || !is_dos_name(name.name, reason))
        return false;
    packed = kob_client::pack_name(name.name);
    return true;
}

ClientError refresh_drive(const Session& session, uint8_t drive)
{
    constexpr uint8_t path_terminator = 0x0D;
    return kob_client::change_dir(session.line, drive, "", path_terminator).error;
}

std::string attribute_text(uint8_t attribute)
{
    std::string text = "-----";
    if (attribute & DosAttribute::directory)
        text[0] = 'd';
    else if (attribute & DosAttribute::volume)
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

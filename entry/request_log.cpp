#include "entry/request_log.h"

#include "entry/host_text.h"
#include "files/drive_table.h"
#include "platform/dos/dos_names.h"
#include "platform/console/console.h"
#include "platform/host/line_events.h"
#include "platform/host/os_process.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t reread_asked = 0;

void ask_reread(int) { reread_asked = 1; }

// The last name of a DOS path, to tell whether the host name differs.
std::string last_component(const std::string& dos_path)
{
    size_t start = 0;
    for (size_t i = 0; i < dos_path.size(); ++i) {
        auto byte = static_cast<uint8_t>(dos_path[i]);
        if (sjis_lead_byte(byte))
            ++i;
        else if (byte == '\\' || byte == '/' || byte == ':')
            start = i + 1;
    }
    std::string name = dos_path.substr(start);
    if (!name.empty() && name.back() == '.')
        name.pop_back(); // the dot a name without extension is built with
    return name;
}

// The attribute of the entry a DOS path names; -1 when there is none.
int entry_attribute(VirtualDos& dos, const std::string& dos_path)
{
    FindRecord record;
    constexpr uint8_t every_entry = DosAttribute::hidden | DosAttribute::system | DosAttribute::directory;
    if (dos.find_first(dos_path.c_str(), every_entry, record) != DosError::none)
        return -1;
    return record.bytes[FindRecord::attr_offset];
}

// Whether the directory a DOS path names holds anything besides "." and "..".
bool directory_holds_entries(VirtualDos& dos, const std::string& dos_path)
{
    FindRecord record;
    constexpr uint8_t every_entry = DosAttribute::hidden | DosAttribute::system | DosAttribute::directory;
    for (DosError error = dos.find_first((dos_path + "\\*.*").c_str(), every_entry, record); error == DosError::none;
         error = dos.find_next(record)) {
        const char* name = reinterpret_cast<const char*>(record.bytes + FindRecord::name_offset);
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            return true;
    }
    return false;
}

// Why DOS refused access to what a request named: the entry's own
// read-only attribute, a folder that is not empty, or a folder at all.
std::string access_reason(VirtualDos& dos, const DosActivity& activity)
{
    for (const DosActivity::Name& name : activity.names) {
        int attribute = entry_attribute(dos, name.dos_path);
        if (attribute < 0)
            continue;
        if (attribute & DosAttribute::read_only)
            return "read-only";
        if (attribute & DosAttribute::directory)
            return directory_holds_entries(dos, name.dos_path) ? "not empty" : "a folder";
    }
    return "access denied";
}

// Why the server refused a request before any DOS service failed, in the
// words of the command's row; on a read-only drive its own words, where it
// has some.
std::string refusal_reason(const CommandLog& log, bool read_only_drive)
{
    if (read_only_drive && log.read_only_refusal)
        return log.read_only_refusal;
    return log.refusal;
}

// A write fault: a full disk, or, for a rename or delete whose name is
// gone, a change made whose folder could not be committed to disk (the
// client must not take it for one refused).
std::string write_fault_reason(VirtualDos& dos, const RequestReport& report, const DosActivity& activity)
{
    if (!report.command->log.changes_a_name || activity.names.empty())
        return "disk full";
    if (entry_attribute(dos, activity.names.front().dos_path) < 0)
        return "made, but its folder could not be committed to disk";
    return "disk full";
}

// Why a request failed, as far as the host can tell: the first error a DOS
// service answered in it, else why the server refused it itself. Empty for
// a lookup that found nothing, which is no failure.
std::string failure_reason(VirtualDos& dos, const RequestReport& report, const DosActivity& activity)
{
    bool read_only_drive = report.drive_index >= 0 && drive_slots[report.drive_index] &&
                           dos.directory_read_only(drive_slots[report.drive_index]->path);
    if (read_only_drive && activity.error == DosError::access_denied)
        return "read-only drive";
    const CommandLog& log = report.command->log;
    if (activity.error == DosError::access_denied && log.writes_to_handle)
        return "open for reading only"; // the one write DOS refuses on an open handle
    switch (activity.error) {
    case DosError::none: return refusal_reason(log, read_only_drive);
    case DosError::file_not_found: return "not found";
    case DosError::path_not_found: return "no such folder";
    case DosError::too_many_open_files: return "too many open files";
    case DosError::access_denied: return access_reason(dos, activity);
    case DosError::invalid_handle: return "not open";
    case DosError::not_same_device: return "another drive";
    case DosError::file_exists: return "exists";
    case DosError::write_fault: return write_fault_reason(dos, report, activity);
    case DosError::read_fault: return "read error";
    default: return "DOS error " + std::to_string(static_cast<unsigned>(activity.error));
    }
}

} // namespace

RequestLog::RequestLog(VirtualDos& dos, LogRequests log, std::FILE* out) : dos_(dos), log_(log), out_(out) {}

void RequestLog::install_reread_signal() { static_cast<void>(reread_signal_install(ask_reread)); }

bool RequestLog::drives_stale()
{
    if (!reread_asked)
        return false;
    reread_asked = 0;
    if (log_ == LogRequests::yes) {
        console_end_line_before_stderr();
        std::fprintf(out_, "%sdrives read again (SIGUSR1)\n", event_line_start().c_str());
    }
    return true;
}

void RequestLog::escape_sent()
{
    if (log_ == LogRequests::yes)
        std::fprintf(out_, "%sESC at the keyboard: the error byte sent to the client\n", event_line_start().c_str());
}

void RequestLog::request_done(const RequestReport& report)
{
    DosActivity activity = dos_.take_activity();
    if (log_ == LogRequests::no)
        return;
    if (report.outcome == RequestOutcome::invalid || !report.command)
        return; // no request: the console's "@" shows it, and resynchronising clients send many
    const CommandLog& log = report.command->log;
    std::string line = event_line_start() + log.name; // as the line events are written
    if (report.drive_index >= 0)
        line += std::string(" ") + static_cast<char>('A' + report.drive_index) + ":";
    bool named = false;
    for (const DosActivity::Name& name : activity.names) {
        line += " " + dos_text_for_host(name.dos_path);
        std::string dos_last;
        if (!dos_name_to_host(last_component(name.dos_path), dos_last) || dos_last != name.host_name)
            line += " (" + host_text_printable(name.host_name) + ")";
        named = true;
    }
    // A command whose head brings a name (create, open) names its path once
    // DOS is asked; one refused before that is named by the name it brought.
    bool name_in_head = head_carries(*report.command, HeadField::name);
    if (!named && report.handle_name && (!name_in_head || report.outcome == RequestOutcome::failed))
        line += " " + dos_text_for_host(unpack_short_name(report.handle_name));
    if (log.moves_the_drive && report.drive_index >= 0 && drive_slots[report.drive_index])
        line += " now " + dos_text_for_host(drive_slots[report.drive_index]->path);
    uint64_t bytes = activity.bytes_read + activity.bytes_written;
    if (bytes > 0)
        line += ", " + std::to_string(bytes) + " bytes";
    if (report.outcome == RequestOutcome::served) {
        line += ", ok";
    } else if (std::string reason = failure_reason(dos_, report, activity); !reason.empty()) {
        line += ", failed: " + reason;
    } else {
        // A lookup that finds nothing: put asks about its name before it creates.
        line += ", no such entry";
    }
    static_cast<void>(dos_.take_activity()); // the lookups of the reason are no request's
    console_end_line_before_stderr();
    std::fprintf(out_, "%s\n", line.c_str());
}

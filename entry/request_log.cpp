#include "entry/request_log.h"

#include "files/command_table.h"
#include "files/drive_table.h"
#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"
#include "protocol/wire.h"


#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile std::sig_atomic_t reread_asked = 0;

void ask_reread(int) { reread_asked = 1; }

const char* command_name(uint8_t code)
{
    const CommandRow* row = find_command(server_commands(), code);
    return row ? row->log_name : nullptr;
}

// UTF-8 text as the log writes it: as it is, or in ASCII with \xNN for the rest.
std::string printable(const std::string& utf8)
{
    static const bool utf8_out = locale_is_utf8();
    std::string text;
    char escape[5];
    for (unsigned char byte : utf8) {
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8_out)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

// A DOS text (code page 932) for the log.
std::string from_dos(const std::string& cp932)
{
    std::string utf8;
    if (!dos_name_to_host(cp932, utf8)) {
        for (unsigned char byte : cp932)
            utf8.push_back(byte < 0x80 ? static_cast<char>(byte) : '?');
    }
    return printable(utf8);
}

std::string packed_text(const uint8_t* name)
{
    std::string text;
    for (size_t i = 0; i < 8 && name[i] != ' '; ++i)
        text.push_back(static_cast<char>(name[i]));
    if (name[8] != ' ')
        text.push_back('.');
    for (size_t i = 8; i < 11 && name[i] != ' '; ++i)
        text.push_back(static_cast<char>(name[i]));
    return text;
}

std::string local_time()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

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

} // namespace

RequestLog::RequestLog(VirtualDos& dos, LogRequests log) : dos_(dos), log_(log) {}

void RequestLog::install_reread_signal()
{
    struct sigaction action {};
    action.sa_handler = ask_reread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
}

bool RequestLog::drives_stale()
{
    if (!reread_asked)
        return false;
    reread_asked = 0;
    if (log_ == LogRequests::yes)
        std::fprintf(stderr, "kob: %s drives read again (SIGUSR1)\n", local_time().c_str());
    return true;
}

void RequestLog::request_done(const RequestReport& report)
{
    DosActivity activity = dos_.take_activity();
    if (log_ == LogRequests::no)
        return;
    const char* command = command_name(report.code);
    if (report.outcome == RequestOutcome::invalid || !command)
        return; // no request: the console's "@" shows it, and resynchronising clients send many
    std::string line = "kob: " + local_time() + " " + command; // as the line events are written
    if (report.drive_index >= 0)
        line += std::string(" ") + static_cast<char>('A' + report.drive_index) + ":";
    bool named = false;
    for (const DosActivity::Name& name : activity.names) {
        line += " " + from_dos(name.dos_path);
        std::string dos_last;
        if (!dos_name_to_host(last_component(name.dos_path), dos_last) || dos_last != name.host_name)
            line += " (" + printable(name.host_name) + ")";
        named = true;
    }
    if (!named && report.handle_name && report.code != CommandCode::create && report.code != CommandCode::open)
        line += " " + from_dos(packed_text(report.handle_name));
    if (report.code == CommandCode::change_dir && report.drive_index >= 0 && drive_slots[report.drive_index])
        line += " now " + from_dos(drive_slots[report.drive_index]->path);
    uint64_t bytes = activity.bytes_read + activity.bytes_written;
    if (bytes > 0)
        line += ", " + std::to_string(bytes) + " bytes";
    line += report.outcome == RequestOutcome::served ? ", ok" : ", failed";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// kob: a serial-line file server for a pocket computer.
//
// The entry of every host (Linux, POSIX, Windows): it takes the host
// options out of the command line, brings up the virtual DOS and the
// emulated PC-9801, wires the machine's built-in serial port to the host
// line when the run sequence opens the link, and hands over to the run
// sequence.

#include "control/command_line.h"
#include "control/messages.h"
#include "control/run_sequence.h"
#include "entry/host_options.h"
#include "entry/loader_send.h"
#include "entry/host_text.h"
#include "entry/request_log.h"
#include "entry/system_option_check.h"
#include "files/drive_table.h"
#include "platform/base/failure.h"
#include "platform/dos/virtual_dos.h"
#include "platform/console/console.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/os_files.h"
#include "platform/host/line_address.h"
#include "platform/host/line_events.h"
#include "platform/host/locale_text.h"
#include "platform/host/os_process.h"
#include "platform/host/terminal.h"
#include "platform/pc98/pc98_machine.h"
#include "protocol/link.h"

#include <cerrno>
#include <clocale>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {
constexpr int status_failed = 1;
constexpr unsigned builtin_usart = 0;

// The host line behind the built-in port: brought up when the run sequence
// opens the link, held until main ends.
class HostLine {
public:
    HostLine(const HostOptions& options, Pc98Machine& machine) : options_(options), machine_(machine) {}
    ~HostLine()
    {
        machine_.detach_lines();
        line_.reset();
    }
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool bring_up();
    LineEnd* line() const { return line_.get(); }
    // Why the line could not be opened, one line for standard error; empty
    // when it was.
    const std::string& failure() const { return failure_; }

private:
    const HostOptions& options_;
    Pc98Machine& machine_;
    std::unique_ptr<LineEnd> line_;
    std::string failure_;
};

// A host path for the console, which takes code page 932 text: converted
// where every character has a form there, else with \xNN for each byte
// beyond ASCII.
std::string console_text_of_host_path(const std::string& path)
{
    std::string utf8, cp932;
    if (locale_text_to_utf8(path, utf8) && host_name_to_dos(utf8, cp932))
        return cp932;
    std::string ascii;
    for (unsigned char byte : path) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        ascii += byte < 0x80 ? std::string(1, static_cast<char>(byte)) : std::string(escaped);
    }
    return ascii;
}

bool HostLine::bring_up()
{
    if (line_listens_beyond_loopback(options_.line))
        std::fprintf(stderr, "kob: warning: %s listens beyond this machine: whoever reaches it gets the served files\n",
                     options_.line.c_str());
    LineOptions line_options;
    line_options.hardware_flow = options_.hardware_flow;
    Failure failure;
    OpenedLine opened = open_line(options_.line, line_options, failure);
    if (!opened.line) {
        // Said once the system has given its own port message, so that the
        // cause is the last word. Only the default line, which the user did
        // not name, needs the hint how to name another.
        failure_ = "kob: cannot open the line " + options_.line + ": " + failure_message(failure);
        if (!options_.line_named)
            failure_ += " (the default line; name another with --line=PATH, --line=pty or --line=tcp:PORT)";
        return false;
    }
    line_ = std::move(opened.line);
    machine_.attach_line(builtin_usart, line_.get());
    // The user did not name a pseudo-terminal's or a listener's path: show it.
    LineAddress address;
    if (!parse_line_address(options_.line, address).failed() &&
        (address.kind == LineKind::pty || address.kind == LineKind::tcp_listen))
        console_print(" Line = %s\n", console_text_of_host_path(opened.announce).c_str());
    return true;
}

// The drives stay inside the directories they serve now, so a client cannot
// change directory out of them or follow a link elsewhere. False when that
// cannot be done: serving unconfined is not what was asked.
bool confine_drives(VirtualDos& dos)
{
    std::vector<std::string> served;
    for (const DriveSlot* slot : drive_slots)
        served.push_back(slot->path);
    if (dos.confine_to(served) == DosError::none)
        return true;
    std::fprintf(stderr, "kob: the served directories cannot be confined\n");
    quit_flag = 1; // end at once, in order
    return false;
}

// The directories the read-only drives serve now stay unchanged, whichever
// drive and path a request reaches them by. False when one cannot be held:
// serving it writable is not what was asked.
bool protect_read_only_drives(VirtualDos& dos, const std::string& letters)
{
    std::vector<std::string> protected_directories;
    for (char letter : letters)
        protected_directories.push_back(drive_slots[letter - 'A']->path);
    if (dos.protect(protected_directories) == DosError::none)
        return true;
    std::fprintf(stderr, "kob: the read-only drives' directories cannot be protected\n");
    quit_flag = 1; // end at once, in order
    return false;
}

// Directory arguments are host paths in the locale's character set. One that
// names a host directory becomes the DOS path the virtual DOS gives it, so
// the system's walk of the command line finds it whatever its names; the
// others stay DOS paths, in code page 932 where they can be written so, and
// one that names nothing at all is said on standard error as well, and its
// drive's letter is added to `missing_drives`.
void rewrite_directory_arguments(VirtualDos& dos, std::vector<char*>& arguments, std::vector<std::string>& storage,
                                 std::vector<std::string>& start_notes, std::string& missing_drives)
{
    char start[drive_path_capacity];
    dos_current_path(start);
    storage.reserve(arguments.size());
    if (is_usage_request(static_cast<int>(arguments.size()) - 1, arguments.data()))
        return; // the usage request ("-?", "/?") is no directory
    unsigned directory_index = 0;
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        const char* argument = arguments[i];
        if (argument[0] == '-')
            continue; // one of the system's options
        std::string utf8;
        std::string dos_path;
        if (locale_text_to_utf8(argument, utf8))
            dos_path = dos.dos_path_of(utf8);
        if (dos_path.empty()) {
            std::string cp932;
            if (!utf8.empty() && host_name_to_dos(utf8, cp932))
                dos_path = cp932;
            else
                dos_path = argument;
            if (directory_index < drive_count && !dos.directory_exists(dos_path.c_str())) {
                std::fprintf(stderr, "kob: %s names no directory; drive %c: serves %s instead\n", argument,
                             'A' + directory_index, dos_text_for_host(start).c_str());
                missing_drives.push_back(static_cast<char>('A' + directory_index));
            }
        }
        if (directory_index >= drive_count)
            start_notes.push_back(std::string("kob: ") + argument +
                                  " skipped: three directories at most, one for each of the drives A:, B: and C:");
        storage.push_back(std::move(dos_path));
        arguments[i] = storage.back().data();
        ++directory_index;
    }
    // A drive no argument names serves the start folder, read-write unless
    // --read-only says otherwise: said, since the user may not expect it.
    for (unsigned drive = directory_index; drive < drive_count; ++drive)
        start_notes.push_back(std::string("kob: drive ") + static_cast<char>('A' + drive) + ": serves the start folder " +
                              dos_text_for_host(start) + " (no directory argument names one for it)");
}

// A mount serves the directory it names and nothing else: one that names
// none ends kob before a line opens, with a reason on standard error.
bool mounts_name_directories(const HostOptions& options)
{
    for (const auto& [letter, directory] : options.mounts) {
        std::string real;
        int found = real_directory_path(directory.c_str(), real);
        if (found == 0)
            continue;
        std::fprintf(stderr, "kob: --mount=%c:%s names no directory (%s): nothing is served\n", letter,
                     directory.c_str(), found == -ENOTDIR ? "not a directory" : std::strerror(-found));
        return false;
    }
    return true;
}

// A read-only drive whose directory argument names nothing would protect
// the start folder instead of what was asked: kob ends before a line opens.
bool read_only_drives_named(const HostOptions& options, const std::string& missing_drives)
{
    for (char letter : options.read_only_drives) {
        if (missing_drives.find(letter) == std::string::npos)
            continue;
        std::fprintf(stderr,
                     "kob: --read-only=%s: the directory argument of drive %c: names no directory: nothing is served\n",
                     options.read_only_drives.c_str(), letter);
        return false;
    }
    return true;
}

// A client that goes away must not end the server, and a write the file
// size limit refuses is a full disk, not a signal; the ending signals are
// the key Ctrl-C, SIGUSR1 has the drives read again, and the terminal is
// put back however kob ends.
void install_signals()
{
    ignore_write_signals();
    signals_as_ctrl_c_install();
    RequestLog::install_reread_signal();
    std::atexit(terminal_restore);
}

// Opens and reads through the loader to send; false, said on standard
// error, when it cannot be sent. What will not come back as it was is said.
bool open_loader(const HostOptions& options, LoaderToSend& loader)
{
    std::string reason;
    LoaderForm form = options.send_binary ? LoaderForm::binary : LoaderForm::text;
    if (!loader.file.open(options.send_file, form, reason)) {
        std::fprintf(stderr, "kob: cannot send %s: %s\n", options.send_file.c_str(), reason.c_str());
        return false;
    }
    for (const TextPlace& change : loader.file.changed())
        std::fprintf(stderr, "kob: %s: %s\n", options.send_file.c_str(), place_text(change).c_str());
    return true;
}

void warn_unconfined(const HostOptions& options)
{
    LineAddress address;
    if (!parse_line_address(options.line, address).failed() && address.kind == LineKind::tcp_listen)
        std::fprintf(stderr, "kob: warning: --unconfined on a TCP line: every local user, and every web page "
                             "the user opens, can then reach the whole host\n");
    else
        std::fprintf(stderr, "kob: warning: --unconfined: the client can reach the whole host (C: is its root)\n");
}

// The machine wired to the line and the run sequence over it; then the
// machine and the DOS put away again. Answers the exit status.
int serve_on_the_line(const HostOptions& options, VirtualDos& dos, std::vector<char*>& arguments,
                      const std::vector<std::string>& start_notes, LoaderToSend& loader)
{
    Pc98Machine machine(Pc98Settings{});
    port_access_install(&machine);
    RequestLog request_log(dos, options.log ? LogRequests::yes : LogRequests::no);
    request_observer_install(&request_log);
    bool confined = true;
    bool loader_sent = true;
    int status;
    {
        HostLine host_line(options, machine);
        ServingSteps steps;
        steps.drives_placed = [&] {
            for (const std::string& note : start_notes)
                std::fprintf(stderr, "%s\n", note.c_str());
            confined = protect_read_only_drives(dos, options.read_only_drives) &&
                       (options.unconfined || confine_drives(dos));
            static_cast<void>(dos.take_activity()); // the walk of the command line is no request
        };
        steps.before_serving = [&] {
            if (!options.send_file.empty() && !quit_flag) {
                loader_sent = send_loader(*host_line.line(), options.line, loader);
                if (options.send_only)
                    quit_flag = 1; // sent: the server's work is done
            }
        };
        status = run_sequence(static_cast<int>(arguments.size()) - 1, arguments.data(),
                              [&] { return host_line.bring_up(); }, steps);
        if (!host_line.failure().empty())
            std::fprintf(stderr, "%s\n", host_line.failure().c_str());
    }
    request_observer_install(nullptr);
    port_access_install(nullptr);
    // --send-only promised the loader: one not sent whole is a failure.
    return confined && (loader_sent || !options.send_only) ? status : status_failed;
}

VirtualDosSettings dos_settings_of(const HostOptions& options)
{
    VirtualDosSettings settings;
    settings.mounts = options.mounts;
    settings.dot_files = options.dot_files;
    settings.record_activity = options.log;
    return settings;
}
} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    // Every argument in UTF-8, as the rest of kob takes names.
    std::vector<std::string> utf8_arguments = host_arguments(argc, argv);
    std::vector<char*> argument_pointers;
    for (std::string& argument : utf8_arguments)
        argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    argc = static_cast<int>(utf8_arguments.size());
    argv = argument_pointers.data();

    HostOptions options;
    std::vector<char*> arguments;
    std::string reason;
    if (!take_host_options(argc, argv, options, arguments, reason)) {
        std::fprintf(stderr, "kob: %s\n", reason.c_str());
        return status_failed;
    }
    console_init(options.help || options.version ? ConsoleText::locale : options.console);
    line_events_before_write(console_end_line_before_stderr);
    warn_refused_system_options(arguments);
    if (options.version) {
        std::printf("kob %s\n", KOB_VERSION);
        return 0;
    }
    if (options.help) {
        console_print("%s%s%s", Message::banner, Message::usage, host_options_help);
        return 0;
    }

    // The loader is read before any line opens: one that cannot be is the end.
    LoaderToSend loader{options.send_file, {}, options.send_pace_ms};
    if (!options.send_file.empty() && !open_loader(options, loader))
        return status_failed;

    install_signals();

    if (!mounts_name_directories(options))
        return status_failed;
    VirtualDos dos(dos_settings_of(options));
    if (dos.start() != DosError::none) {
        std::fprintf(stderr, "kob: the current directory cannot be served: every drive letter is taken\n");
        return status_failed;
    }
    dos_install(&dos);
    std::vector<std::string> rewritten;
    std::vector<std::string> start_notes;
    std::string missing_drives;
    rewrite_directory_arguments(dos, arguments, rewritten, start_notes, missing_drives);
    if (!read_only_drives_named(options, missing_drives))
        return status_failed;
    if (options.unconfined)
        warn_unconfined(options);

    int status = serve_on_the_line(options, dos, arguments, start_notes, loader);
    dos_install(nullptr);
    terminal_restore();
    return status;
}

// kobc: a command-line client of the kob server, for checking a setup and
// scripting transfers without the pocket computer.
//
//   kobc [options] COMMAND [ARGUMENTS] [options]

#include "client/client.h"
#include "kobc/kobc_commands.h"
#include "kobc/kobc_config.h"
#include "kobc/kobc_copy_options.h"
#include "kobc/kobc_line.h"
#include "kobc/kobc_ls_options.h"
#include "kobc/kobc_stop_requests.h"
#include "platform/host/option_loop.h"
#include "protocol/line_speeds.h"

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

const char usage_text[] =
    "usage: kobc --line=LINE [options] COMMAND [ARGUMENTS]\n"
    "lines:\n"
    "  --line=PATH           a serial device or terminal (the path that kob --line=pty shows)\n"
    "  --line=tcp:HOST:PORT  a server that listens (kob --line=tcp:PORT)\n"
    "  --line=tcp:PORT       the same on this host\n"
    "  --line=PATH           also the link that kob --line=pty:PATH makes\n"
    "                        (without --line, KOBC_LINE, then line = in the configuration file)\n"
    "options (anywhere on the command line; -- ends them):\n"
    "  --speed=N             bit/s on a serial device, as the server's -B (default KOBC_SPEED, else 19200):\n"
    "                        75 150 300 600 1200 2400 4800 9600 19200 38400 76800\n"
    "  --flow=none           a cable without handshake lines (default --flow=rts: RTS/CTS)\n"
    "  --timeout=SECONDS     how long to wait for each answer (default 5)\n"
    "  --quiet, -q           no progress line on the terminal, no line per file, no total\n"
    "  --max-files=N         the most entries the server lists per directory, as its -F (default 256)\n"
    "  --help, --version\n"
    "configuration: $XDG_CONFIG_HOME/kob/kobc.conf (~/.config/kob/kobc.conf), one NAME = VALUE a line:\n"
    "  line, speed, timeout, flow; the environment wins over it, the command line over both\n";

struct Options {
    kobc::LineSettings line;
    int timeout_ms = 5000;
    unsigned max_files = 256;
    bool quiet = false;
    bool help = false;
    bool version = false;
    kobc::CopyOptions copy; // get, put and mirror's, wherever they stood
    kobc::ListOptions listing; // ls's
    std::vector<std::string> command;
};

bool parse_number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && value > 0;
}

// Above every character, and apart from operand_id.
enum OptionId : int {
    line_option = 0x100,
    speed_option,
    flow_option,
    timeout_option,
    version_option,
    max_files_option,
    // The options of get, put and mirror (kobc_copy_options.h): -r -n -i -t
    // -v and these.
    eof_option,
    delete_option,
    dry_run_option,
    text_lossy_option,
    checksum_option,
    no_clobber_option,
    exclude_option,
    include_option,
    exclude_from_option,
    partial_option,
    // ls's -d and these; the letter -h is human_option after ls.
    help_option,
    human_option,
    json_option,
};

const option option_table[] = {
    {"line", required_argument, nullptr, line_option},
    {"speed", required_argument, nullptr, speed_option},
    {"flow", required_argument, nullptr, flow_option},
    {"timeout", required_argument, nullptr, timeout_option},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {"max-files", required_argument, nullptr, max_files_option},
    {"recursive", no_argument, nullptr, 'r'},
    {"no-clobber", no_argument, nullptr, no_clobber_option},
    {"interactive", no_argument, nullptr, 'i'},
    {"text", optional_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"preserve", no_argument, nullptr, 'p'},
    {"eof", no_argument, nullptr, eof_option},
    {"delete", no_argument, nullptr, delete_option},
    {"dry-run", no_argument, nullptr, dry_run_option},
    {"text-lossy", no_argument, nullptr, text_lossy_option},
    {"checksum", no_argument, nullptr, checksum_option},
    {"exclude", required_argument, nullptr, exclude_option},
    {"include", required_argument, nullptr, include_option},
    {"exclude-from", required_argument, nullptr, exclude_from_option},
    {"directory", no_argument, nullptr, 'd'},
    {"human-readable", no_argument, nullptr, human_option},
    {"json", no_argument, nullptr, json_option},
    {"partial", no_argument, nullptr, partial_option},
    {"append", no_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

// The long name of a get, put and mirror option, or null when `id` is
// none. -n is --dry-run in mirror (as rsync has it), --no-clobber in get
// and put (as cp has it).
const char* copy_option_name(int id, const char* command)
{
    if (id == 'n')
        return kobc::letter_n_option(command);
    bool copy = id == 'r' || id == no_clobber_option || id == 'i' || id == 't' || id == 'v' || id == 'p' || id == eof_option ||
                id == delete_option || id == dry_run_option || id == text_lossy_option || id == checksum_option ||
                id == exclude_option || id == include_option || id == exclude_from_option ||
                id == partial_option || id == 'c';
    for (const option& known : option_table) {
        if (copy && known.name && known.val == id)
            return known.name;
    }
    return nullptr;
}

bool known_speed(uint32_t bits_per_second)
{
    for (long speed : line_speeds) {
        if (speed == static_cast<long>(bits_per_second))
            return true;
    }
    return false;
}

// The line's settings, from the command line, the environment or the
// configuration file alike; false with what is wrong with `value`.
bool apply_line_setting(int id, const char* value, Options& options, std::string& reason)
{
    double number = 0;
    switch (id) {
    case line_option:
        options.line.name = value;
        return true;
    case speed_option:
        // The server takes these speeds only (its -B): any other would
        // leave the two ends talking past each other.
        if (!parse_number(value, number) || number != static_cast<uint32_t>(number) ||
            !known_speed(static_cast<uint32_t>(number))) {
            reason = "the server's speeds are 75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 and 76800 bit/s";
            return false;
        }
        options.line.bits_per_second = static_cast<uint32_t>(number);
        return true;
    case flow_option:
        if (std::strcmp(value, "none") != 0 && std::strcmp(value, "rts") != 0) {
            reason = "the flow control is rts or none";
            return false;
        }
        options.line.hardware_flow = std::strcmp(value, "rts") == 0;
        return true;
    case timeout_option:
        if (!parse_number(value, number) || number > 3600) {
            reason = "the timeout is in seconds, more than 0 and at most 3600";
            return false;
        }
        options.timeout_ms = static_cast<int>(number * 1000 + 0.5);
        return true;
    default:
        return false;
    }
}

bool apply_option(int id, const char* value, Options& options, std::string& reason)
{
    double number = 0;
    switch (id) {
    case max_files_option:
        // The server's -F takes 1 to 256.
        if (!parse_number(value, number) || number != static_cast<unsigned>(number) || number > 256) {
            reason = "--max-files wants the server's -F: a whole number from 1 to 256";
            return false;
        }
        options.max_files = static_cast<unsigned>(number);
        return true;
    case 'q':
        options.quiet = true;
        return true;
    case help_option:
        options.help = true;
        return true;
    case version_option:
        options.version = true;
        return true;
    default:
        for (const option& known : option_table) {
            if (known.name && known.val == id && !apply_line_setting(id, value, options, reason)) {
                reason = std::string("--") + known.name + "=" + value + ": " + reason;
                return false;
            }
        }
        return true;
    }
}

// What the configuration file and then the environment set, before the
// command line, which wins over both.
bool apply_defaults(Options& options, std::string& reason)
{
    std::vector<kobc::ConfigSetting> settings;
    if (!kobc::read_config_file(kobc::config_file_path(), settings, reason))
        return false;
    for (const kobc::ConfigSetting& setting : settings) {
        for (const option& known : option_table) {
            if (known.name && setting.name == known.name &&
                !apply_line_setting(known.val, setting.value.c_str(), options, reason)) {
                reason = setting.where + ": " + setting.name + " = " + setting.value + ": " + reason;
                return false;
            }
        }
    }
    if (const char* line = std::getenv("KOBC_LINE"))
        options.line.name = line;
    const char* speed = std::getenv("KOBC_SPEED");
    if (speed && !apply_line_setting(speed_option, speed, options, reason)) {
        reason = std::string("KOBC_SPEED=") + speed + ": " + reason;
        return false;
    }
    return true;
}

// "-r", "-hs", "-RA": a change that attr takes, never an option of kobc's.
bool is_attribute_change(const char* text)
{
    if (text[0] != '-' || text[1] == '\0')
        return false;
    for (const char* at = text + 1; *at; ++at) {
        if (!std::strchr("rhsaRHSA", *at))
            return false;
    }
    return true;
}

// The command's name: the first argument that is neither an option nor the
// value of one given apart ("--line X").
int command_position(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i];
        if (std::strcmp(text, "--") == 0)
            return i + 1 < argc ? i + 1 : -1;
        if (text[0] != '-' || text[1] == '\0')
            return i;
        if (text[1] == '-' && !std::strchr(text, '=')) {
            for (const option& known : option_table) {
                if (known.name && known.has_arg == required_argument && std::strcmp(text + 2, known.name) == 0)
                    ++i; // its value
            }
        }
    }
    return -1;
}

// Options may stand anywhere, as GNU tools take them ("kobc df --quiet");
// "--" ends them. The changes that attr takes ("-r", "-h") look like
// options: after attr they are moved behind a "--" of their own, in their
// order, so they stay attr's arguments after its name.
std::vector<char*> arguments_for_options(int argc, char** argv)
{
    std::vector<char*> arranged(argv, argv + argc);
    int command = command_position(argc, argv);
    if (command < 0 || std::strcmp(argv[command], "attr") != 0)
        return arranged;
    std::vector<char*> changes;
    arranged.resize(static_cast<size_t>(command) + 1);
    bool after_end = false;
    for (int i = command + 1; i < argc; ++i) {
        if (after_end || is_attribute_change(argv[i]))
            changes.push_back(argv[i]);
        else
            arranged.push_back(argv[i]);
        after_end = after_end || std::strcmp(argv[i], "--") == 0;
    }
    static char end_of_options[] = "--";
    if (!changes.empty() && std::find_if(arranged.begin(), arranged.end(), [](const char* text) {
                                return std::strcmp(text, "--") == 0;
                            }) == arranged.end())
        arranged.push_back(end_of_options);
    arranged.insert(arranged.end(), changes.begin(), changes.end());
    return arranged;
}

bool parse_options(int argc, char** argv, Options& options, std::string& reason)
{
    std::vector<char*> arranged = arguments_for_options(argc, argv);
    int command = command_position(argc, argv);
    bool copy_command = command >= 0 && kobc::takes_copy_options(argv[command]);
    int count = static_cast<int>(arranged.size());
    arranged.push_back(nullptr);
    // Operands in place: every other argument comes back where it stood, so
    // the order holds also where POSIXLY_CORRECT would stop at the first.
    bool ls_command = command >= 0 && std::strcmp(argv[command], "ls") == 0;
    OptionLoop loop{.operands = Operands::in_place, .letters = "hqrnitvpdc", .table = option_table};
    auto take = [&](int id, const char* value, const char* given, std::string& why) {
        if (id == operand_id) {
            options.command.push_back(value);
            return true;
        }
        if (id == 'h') // ls's -h is its sizes, as ls -h has it; elsewhere the help
            id = ls_command ? human_option : help_option;
        if (id == 'd' || id == human_option || id == json_option) {
            if (!ls_command) {
                why = std::string(given) + " is an option of ls";
                return false;
            }
            (id == 'd' ? options.listing.entry_itself
                       : id == human_option ? options.listing.human_sizes : options.listing.json) = true;
            return true;
        }
        if (const char* name = copy_option_name(id, copy_command ? argv[command] : "")) {
            if (!copy_command) {
                why = std::string(given) + " is an option of get, put and mirror";
                return false;
            }
            if (!kobc::copy_option_fits(argv[command], name, why))
                return false;
            if (id == 't' && value && *value == '\0') {
                why = "--text= wants patterns: --text=*.BAS,*.TXT";
                return false;
            }
            return kobc::apply_copy_option(name, value ? value : "", options.copy, why);
        }
        return apply_option(id, value ? value : "", options, why);
    };
    int end = 0;
    if (!run_option_loop(count, arranged.data(), loop, take, reason, end))
        return false;
    for (int i = end; i < count; ++i)
        options.command.push_back(arranged[static_cast<size_t>(i)]);
    return true;
}

// The command and its line checked before anything is opened; false, with
// its message said, for a bad command line.
bool command_line_usable(const Options& options)
{
    if (options.command.empty() || !kobc::is_command(options.command[0])) {
        if (!options.command.empty())
            std::fprintf(stderr, "kobc: unknown command %s\n", options.command[0].c_str());
        std::fprintf(stderr, "%s%s", usage_text, kobc::commands_usage);
        return false;
    }
    std::string usage;
    if (!kobc::arguments_fit(options.command, usage)) {
        std::fprintf(stderr, "kobc: usage: %s\n", usage.c_str());
        return false;
    }
    if (options.line.name.empty()) {
        std::fprintf(stderr, "kobc: name the line with --line=PATH or --line=tcp:HOST:PORT (see --help)\n");
        return false;
    }
    std::string reason;
    if (!kobc::check_line_name(options.line.name, reason)) {
        std::fprintf(stderr, "kobc: --line=%s: %s\n", options.line.name.c_str(), reason.c_str());
        return false;
    }
    return true;
}

// The session over an open line, as the options set it.
kobc::Session session_over(kobc::ClientConnection& connection, const Options& options)
{
    kobc::Session session;
    session.line.fd = connection.fd();
    session.line.threshold = connection.threshold();
    session.line.read_ahead = connection.read_ahead();
    session.line.bits_per_second = options.line.bits_per_second;
    session.line.timeout_ms = options.timeout_ms;
    session.line_name = options.line.name;
    session.over_tcp = options.line.name.rfind("tcp:", 0) == 0;
    session.bits_per_second = options.line.bits_per_second;
    session.show_progress = !options.quiet && ::isatty(STDERR_FILENO);
    session.stop = &stop_requested;
    session.copy = options.copy;
    session.copy.quiet = options.quiet;
    session.listing = options.listing;
    session.max_files = options.max_files;
    return session;
}
} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    Options options;
    std::string reason;
    // The file and the environment first, so that the command line wins.
    std::string settings_fault;
    bool settings_taken = apply_defaults(options, settings_fault);
    if (!parse_options(argc, argv, options, reason)) {
        std::fprintf(stderr, "kobc: %s\n%s", reason.c_str(), usage_text);
        return kobc::exit_usage;
    }
    if (options.version) {
        std::printf("kobc %s\n", KOB_VERSION);
        return kobc::exit_done;
    }
    if (options.help) {
        std::printf("%s%s", usage_text, kobc::commands_usage);
        return kobc::exit_done;
    }
    // A bad setting is no fault of the command line: no usage text after
    // it, and --help and --version work all the same.
    if (!settings_taken) {
        std::fprintf(stderr, "kobc: %s\n", settings_fault.c_str());
        return kobc::exit_usage;
    }
    if (!command_line_usable(options))
        return kobc::exit_usage;

    watch_stop_requests(stop_requested);
    options.line.connect_timeout_ms = options.timeout_ms;
    std::unique_ptr<kobc::ClientConnection> connection = kobc::ClientConnection::open(options.line, reason);
    if (!connection) {
        std::fprintf(stderr, "kobc: %s\n", reason.c_str());
        return kobc::exit_line;
    }
    return kobc::run_command(session_over(*connection, options), options.command);
}

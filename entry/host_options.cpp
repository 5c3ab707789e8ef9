/*
 * Splits the command line in two and turns the host's part into a HostOptions. take_host_options
 * sorts the arguments first, asking getopt_long about each long option so that a separate value
 * travels with it; the rest keep their order for the run sequence. The option loop then hands each
 * recognised id to apply, whose take_ helpers check the value and either store it or explain in
 * reason. Options are applied one by one, so a refusal can leave earlier ones already stored.
 */
#include "entry/host_options.h"

#include "platform/host/option_loop.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

const char host_options_help[] =
    "\n"
    " Host options:\n"
    "\t--line=PATH\t\tserial device or terminal (default /dev/ttyS0)\n"
    "\t--line=pty\t\tmake a pseudo-terminal and print its path\n"
    "\t--line=pty:PATH\t\tthe same, and PATH a link to it while kob runs\n"
    "\t--line=tcp:[ADDR:]PORT\tlisten for one client at a time (loopback unless ADDR)\n"
    "\t--line=connect:HOST:PORT\tconnect to an emulator that listens\n"
    "\t--mount=X:DIR\t\tserve host directory DIR as drive X:\n"
    "\t--flow=none\t\tcable without handshake lines (default --flow=rts)\n"
    "\t--unconfined\t\tlet the client reach the whole host (C: is its root)\n"
    "\t--confine\t\tthe default: only the served directories and what is below them\n"
    "\t--read-only=LETTERS\tnothing in or below these drives' directories changes (e.g. BC)\n"
    "\t--dot-files\t\tshow host names that begin with a dot\n"
    "\t--console=cp932\t\tconsole texts as their Shift-JIS bytes (default: the locale's)\n"
    "\t--console=none\t\tnothing on standard output (a service, with --log)\n"
    "\t--log\t\t\tone line per request on standard error (SIGUSR1 re-reads the drives)\n"
    "\t--send=FILE\t\tsend FILE to a BASIC waiting in LOAD \"COM:\" first, then serve:\n"
    "\t\t\t\ta UTF-8 text, sent in code page 932 with CR LF and 1Ah\n"
    "\t--send-binary=FILE\tthe same, FILE's bytes as they are\n"
    "\t--send-pace=MS\t\tmilliseconds between its bytes (default 8)\n"
    "\t--send-only\t\tend once FILE is sent\n"
    "\t-h, --help\t\tthis text\n"
    "\t--version\t\tthe version\n";

namespace {

bool take_mount(const char* value, HostOptions& options, std::string& reason)
{
    // The tests run left to right and stop at the terminator, so "" or "C" is not read past its
    // end. "c:/srv" gives 'C' and "/srv"; any letter passes here, and a repeated --mount adds
    // another entry.
    if (!std::isalpha(static_cast<unsigned char>(value[0])) || value[1] != ':' || value[2] == '\0') {
        reason = std::string("--mount wants X:DIR, not '") + value + "'";
        return false;
    }
    options.mounts.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))), value + 2);
    return true;
}

bool take_read_only(const char* value, HostOptions& options, std::string& reason)
{
    // Gathered apart from the options, so a bad letter leaves an earlier choice alone: "bc" stores
    // "BC", "bd" stores nothing. A second --read-only replaces the first; it does not add to it.
    std::string letters;
    for (const char* letter = value; *letter; ++letter) {
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));
        if (upper < 'A' || upper > 'C') {
            reason = std::string("--read-only wants drive letters of A, B and C, not '") + value + "'";
            return false;
        }
        letters.push_back(upper);
    }
    if (letters.empty()) {
        reason = "--read-only wants drive letters, e.g. --read-only=B";
        return false;
    }
    options.read_only_drives = letters;
    return true;
}

// A value that must not be empty.
bool take_text(const char* value, const char* empty_reason, std::string& target, std::string& reason)
{
    if (*value == '\0') {
        reason = empty_reason;
        return false;
    }
    target = value;
    return true;
}

// --send=FILE or --send-binary=FILE: one loader, in one form.
bool take_loader(const char* value, bool binary, HostOptions& options, std::string& reason)
{
    // A file already stored marks an earlier loader. The same form given twice passes, and the
    // later file replaces the earlier one.
    if (!options.send_file.empty() && options.send_binary != binary) {
        reason = "--send and --send-binary: one loader, sent one way";
        return false;
    }
    options.send_binary = binary;
    return take_text(value, binary ? "--send-binary wants a file" : "--send wants a file", options.send_file, reason);
}

bool take_send_pace(const char* value, HostOptions& options, std::string& reason)
{
    constexpr long longest_pace_ms = 10000;
    char* end = nullptr;
    long pace = std::strtol(value, &end, 10);
    // strtol by itself would take leading blanks and a sign, so the first character must be a
    // digit: " 5" and "-5" are refused, and so is an empty value. "8ms" leaves end at 'm'. A
    // number too large for long comes back as LONG_MAX and fails the upper limit.
    if (*value < '0' || *value > '9' || *end != '\0' || pace > longest_pace_ms) {
        reason = std::string("--send-pace wants milliseconds from 0 to 10000, not '") + value + "'";
        return false;
    }
    options.send_pace_ms = static_cast<int>(pace);
    return true;
}
} // namespace

namespace {
// getopt_long returns these ids as they stand, because the table's flag fields are null. Running
// from 1 to 15, they stay clear of ':' (58) and '?' (63), its answers for a missing value and an
// unknown option.
enum HostOption : int {
    line_option = 1,
    mount_option,
    flow_option,
    read_only_option,
    console_option,
    unconfined_option,
    confine_option,
    dot_files_option,
    log_option,
    send_option,
    send_binary_option,
    send_pace_option,
    send_only_option,
    help_option,
    version_option,
};

const option host_option_table[] = {
    {"line", required_argument, nullptr, line_option},
    {"mount", required_argument, nullptr, mount_option},
    {"flow", required_argument, nullptr, flow_option},
    {"read-only", required_argument, nullptr, read_only_option},
    {"console", required_argument, nullptr, console_option},
    {"unconfined", no_argument, nullptr, unconfined_option},
    {"confine", no_argument, nullptr, confine_option},
    {"dot-files", no_argument, nullptr, dot_files_option},
    {"log", no_argument, nullptr, log_option},
    {"send", required_argument, nullptr, send_option},
    {"send-binary", required_argument, nullptr, send_binary_option},
    {"send-pace", required_argument, nullptr, send_pace_option},
    {"send-only", no_argument, nullptr, send_only_option},
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// Whether `argument` ("--name", no "=") is an option whose value is the
// next argument. getopt_long itself is asked, so an abbreviation it takes
// ("--lin" for --line) is told as it tells it.
bool takes_next_argument(const char* argument)
{
    // The option stands as the last word of a vector of its own, so one that needs a value finds
    // none there.
    char program[] = "kob";
    char* alone[] = {program, const_cast<char*>(argument), nullptr};
    // Zero makes glibc start a fresh scan, dropping its place in an earlier vector; it is set
    // again below so that the next scan does not go on from this one.
    optind = 0;
    opterr = 0;
    // The leading ':' in the letters makes a missing value answer ':' where it would otherwise be
    // '?', the same as an unknown name. "--line" gives true; "--log", "--line=pty" and an unknown
    // name give false.
    bool wants_value = getopt_long(2, alone, ":", host_option_table, nullptr) == ':';
    optind = 0;
    return wants_value;
}

bool apply(int id, const char* value, HostOptions& options, std::string& reason)
{
    switch (id) {
    case line_option:
        if (!take_text(value, "--line wants a value", options.line, reason))
            return false;
        options.line_named = true;
        return true;
    case mount_option:
        return take_mount(value, options, reason);
    case flow_option:
        if (std::strcmp(value, "rts") == 0 || std::strcmp(value, "none") == 0) {
            options.hardware_flow = std::strcmp(value, "rts") == 0;
            return true;
        }
        reason = std::string("--flow wants rts or none, not '") + value + "'";
        return false;
    case read_only_option:
        return take_read_only(value, options, reason);
    case console_option:
        if (std::strcmp(value, "locale") == 0 || std::strcmp(value, "cp932") == 0 || std::strcmp(value, "none") == 0) {
            options.console = std::strcmp(value, "locale") == 0  ? ConsoleText::locale
                              : std::strcmp(value, "cp932") == 0 ? ConsoleText::cp932
                                                                 : ConsoleText::none;
            return true;
        }
        reason = std::string("--console wants locale, cp932 or none, not '") + value + "'";
        return false;
    // Of --unconfined and --confine the later one wins, since both write the same flag.
    case unconfined_option:
        options.unconfined = true;
        return true;
    case confine_option:
        options.unconfined = false;
        return true;
    case dot_files_option:
        options.dot_files = true;
        return true;
    case log_option:
        options.log = true;
        return true;
    case send_option:
    case send_binary_option:
        return take_loader(value, id == send_binary_option, options, reason);
    case send_pace_option:
        return take_send_pace(value, options, reason);
    case send_only_option:
        options.send_only = true;
        return true;
    case help_option:
        options.help = true;
        return true;
    case version_option:
        options.version = true;
        return true;
    default:
        return false;
    }
}
} // namespace

bool take_host_options(int argc, char** argv, HostOptions& options, std::vector<char*>& rest, std::string& reason)
{
    // The host options ("--name=value" or "--name value") go to getopt_long;
    // everything else, the system's own options among them, stays in order
    // for the run sequence.
    rest.clear();
    std::vector<char*> host;
    for (int i = 0; i < argc; ++i) {
        char* argument = argv[i];
        // -h asks for the help, as it does of every Linux tool; the system
        // itself would skip the letter and start serving.
        if (i > 0 && std::strcmp(argument, "-h") == 0) {
            options.help = true;
            continue;
        }
        // The program name stays in rest. A bare "--" has no name after it and goes there too.
        if (i > 0 && std::strncmp(argument, "--", 2) == 0 && argument[2] != '\0') {
            host.push_back(argument);
            // A separate value moves with its option even when it begins with '-'. For "kob --line
            // /dev/ttyS1 -B9600 work", host gets "--line" and "/dev/ttyS1", rest gets "kob",
            // "-B9600" and "work". As the last argument, the option goes in without a value.
            if (takes_next_argument(argument) && i + 1 < argc)
                host.push_back(argv[++i]);
            continue;
        }
        rest.push_back(argument);
    }
    // Closes the list with a null pointer, as argv is closed, so the argument count is rest.size()
    // - 1.
    rest.push_back(nullptr);
    host.insert(host.begin(), argv[0]);
    host.push_back(nullptr);

    OptionLoop loop{.letters = "", .table = host_option_table, .unknown_before = "unknown host option '",
                    .unknown_after = "' (see --help)"};
    int end = 0;
    if (!run_option_loop(static_cast<int>(host.size()) - 1, host.data(), loop,
                         [&](int id, const char* value, const char*, std::string& why) {
                             // A null value becomes an empty string, so the strcmp calls and the
                             // take_ helpers can read it without a test.
                             return apply(id, value ? value : "", options, why);
                         },
                         reason, end))
        return false;
    // Tested after the loop, so --send-only may stand before or after the option that names the
    // file.
    if (options.send_only && options.send_file.empty()) {
        reason = "--send-only wants --send=FILE or --send-binary=FILE";
        return false;
    }
    return true;
}

// kobc: a command-line client of the kob server, for checking a setup and
// scripting transfers without the pocket computer.
//
//   kobc --line=LINE [options] COMMAND [ARGUMENTS]

#include "client/client.h"
#include "client/kobc_commands.h"
#include "client/kobc_line.h"

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>
#include <string>
#include <vector>

namespace {

// Runs kobc from its arguments to its exit status. parse_options fills an Options from KOBC_LINE
// and the words before the command, with apply_option judging the values. main then answers
// --version and --help, checks the command and its arguments, and only after that opens the line
// and builds the Session that run_command works with. The signal handler does no more than set
// this flag, whose address the session carries to the command.
volatile std::sig_atomic_t stop_requested = 0;

// A handler may interrupt the program at any point, where many library calls are not allowed, so
// the work of stopping is left to the code that reads the flag.
void request_stop(int) { stop_requested = 1; }

const char usage_text[] =
    "usage: kobc --line=LINE [options] COMMAND [ARGUMENTS]\n"
    "lines:\n"
    "  --line=PATH           a serial device or terminal (the path that kob --line=pty shows)\n"
    "  --line=tcp:HOST:PORT  a server that listens (kob --line=tcp:PORT)\n"
    "  --line=tcp:PORT       the same on this host\n"
    "                        (without --line, the line named by KOBC_LINE)\n"
    "options:\n"
    "  --speed=N             bit/s on a serial device, as the server's -B (default 19200)\n"
    "  --flow=none           a cable without handshake lines (default --flow=rts: RTS/CTS)\n"
    "  --timeout=SECONDS     how long to wait for each answer (default 5)\n"
    "  --quiet, -q           no progress line on the terminal\n"
    "  --help, --version\n";

struct Options {
    kobc::LineSettings line;
    // In milliseconds, while --timeout is given in seconds. main uses it for connecting as well as
    // for the answers.
    int timeout_ms = 5000;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> command;
};

bool parse_number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    // `end` at the final zero byte shows that nothing is left over, so "5s" fails. The empty text
    // needs its own test, as `end` is at the zero byte there too. "1e3" passes, being a number to
    // strtod.
    return *text != '\0' && *end == '\0' && value > 0;
}

// These ids share one int with 'q', 'h', ':' and '?' in apply_option and parse_options, so they
// must stay clear of those character codes.
enum OptionId : int { line_option = 1, speed_option, flow_option, timeout_option, version_option };

// The row of zeros ends the table for getopt_long. quiet and help give the same ids as their
// letters, so one case in apply_option serves both spellings.
const option option_table[] = {
    {"line", required_argument, nullptr, line_option},
    {"speed", required_argument, nullptr, speed_option},
    {"flow", required_argument, nullptr, flow_option},
    {"timeout", required_argument, nullptr, timeout_option},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

bool apply_option(int id, const char* value, Options& options, std::string& reason)
{
    double number = 0;
    switch (id) {
    case line_option:
        options.line.name = value;
        return true;
    case speed_option:
        // The comparison turns away fractions: 9600.5 becomes 9600 in the cast, and the two
        // differ.
        if (!parse_number(value, number) || number != static_cast<uint32_t>(number)) {
            reason = "--speed wants a number of bits per second";
            return false;
        }
        options.line.bits_per_second = static_cast<uint32_t>(number);
        return true;
    case flow_option:
        if (std::strcmp(value, "none") != 0 && std::strcmp(value, "rts") != 0) {
            reason = "--flow is rts or none";
            return false;
        }
        options.line.hardware_flow = std::strcmp(value, "rts") == 0;
        return true;
    case timeout_option:
        if (!parse_number(value, number) || number > 3600) {
            reason = "--timeout wants seconds, more than 0 and at most 3600";
            return false;
        }
        // Adding 0.5 before the cut rounds to the nearest millisecond: 0.0016 seconds give 1.6,
        // then 2.1, then 2.
        options.timeout_ms = static_cast<int>(number * 1000 + 0.5);
        return true;
    case 'q':
        options.quiet = true;
        return true;
    case 'h':
        options.help = true;
        return true;
    case version_option:
        options.version = true;
        return true;
    default:
        return false;
    }
}

// The options come before the command; the first argument that is none
// (or "--") begins it, so a command's own arguments such as "-r" stay its own.
bool parse_options(int argc, char** argv, Options& options, std::string& reason)
{
    // Read first, so that a --line among the arguments overwrites it.
    if (const char* line = std::getenv("KOBC_LINE"))
        options.line.name = line;
    // With 0, glibc's getopt resets its state and reads the leading "+" of the option string anew.
    optind = 0;
    // Keeps getopt from printing messages of its own; main prints `reason` instead.
    opterr = 0;
    for (;;) {
        // "+" stops at the first word that is no option, where glibc would otherwise go on to pick
        // options out of the command's arguments. The ":" after it makes a missing value come back
        // as ':' instead of '?'.
        int id = getopt_long(argc, argv, "+:hq", option_table, nullptr);
        if (id == -1)
            break;
        const char* given = argv[optind - 1];
        if (id == '?') {
            reason = std::string("unknown option ") + (optopt && given[1] != '-' ? std::string("-") + char(optopt) : given);
            return false;
        }
        if (id == ':') {
            reason = std::string(given) + " wants a value";
            return false;
        }
        // optarg is null for an option without a value, and apply_option is given an empty text in
        // its place.
        if (!apply_option(id, optarg ? optarg : "", options, reason))
            return false;
    }
    // optind now stands at the command, past a "--" if there was one.
    for (int i = optind; i < argc; ++i)
        options.command.push_back(argv[i]);
    return true;
}

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a wait returns, and the transfer sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed socket is an error of the write, not the end of kobc
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    Options options;
    std::string reason;
    if (!parse_options(argc, argv, options, reason)) {
        std::fprintf(stderr, "kobc: %s\n%s", reason.c_str(), usage_text);
        return kobc::exit_usage;
    }
    // Answered before the command and the line are checked, so --version and --help work with
    // neither given.
    if (options.version) {
        std::printf("kobc %s\n", KOB_VERSION);
        return kobc::exit_done;
    }
    if (options.help) {
        std::printf("%s%s", usage_text, kobc::commands_usage);
        return kobc::exit_done;
    }
    if (options.command.empty() || !kobc::is_command(options.command[0])) {
        if (!options.command.empty())
            std::fprintf(stderr, "kobc: unknown command %s\n", options.command[0].c_str());
        std::fprintf(stderr, "%s%s", usage_text, kobc::commands_usage);
        return kobc::exit_usage;
    }
    std::string usage;
    // Checked before the line is opened, so a wrong call touches no device and no server.
    if (!kobc::arguments_fit(options.command, usage)) {
        std::fprintf(stderr, "kobc: usage: %s\n", usage.c_str());
        return kobc::exit_usage;
    }
    if (options.line.name.empty()) {
        std::fprintf(stderr, "kobc: name the line with --line=PATH or --line=tcp:HOST:PORT (see --help)\n");
        return kobc::exit_usage;
    }

    // From here on these signals set the flag instead of ending the process, so the connection's
    // destructor still gets its turn after a stop.
    install_signal_handlers();
    options.line.connect_timeout_ms = options.timeout_ms;
    std::unique_ptr<kobc::ClientConnection> connection = kobc::ClientConnection::open(options.line, reason);
    if (!connection) {
        std::fprintf(stderr, "kobc: cannot open the line %s: %s\n", options.line.name.c_str(), reason.c_str());
        return kobc::exit_line;
    }

    kobc::Session session;
    // The session borrows the descriptor and the threshold, so `connection` must live until
    // run_command has returned.
    session.line.fd = connection->fd();
    session.line.threshold = connection->threshold();
    session.line.bits_per_second = options.line.bits_per_second;
    session.line.timeout_ms = options.timeout_ms;
    session.line_name = options.line.name;
    session.bits_per_second = options.line.bits_per_second;
    // A script that sends standard error to a file gets no progress line, with or without -q.
    session.show_progress = !options.quiet && ::isatty(STDERR_FILENO);
    session.stop = &stop_requested;
    return kobc::run_command(session, options.command);
}

/*
 * Sorts an argument vector into host settings and the rest. take_host_options walks it once:
 * arguments that start with "--" are matched against the known names and written to HostOptions,
 * with take_mount and take_read_only checking the values that have a form of their own, while the
 * program's name and everything else go to rest unchanged. The first unusable argument stops the
 * walk with a reason, and settings taken before it stay in options.
 */
#include "control/host_options.h"

#include <cctype>
#include <cstring>

const char host_options_help[] =
    "\n"
    " Host options:\n"
    "\t--line=PATH\t\tserial device or terminal (default /dev/ttyS0)\n"
    "\t--line=pty\t\tmake a pseudo-terminal and print its path\n"
    "\t--line=tcp:[ADDR:]PORT\tlisten for one client at a time (loopback unless ADDR)\n"
    "\t--line=connect:HOST:PORT\tconnect to an emulator that listens\n"
    "\t--mount=X:DIR\t\tserve host directory DIR as drive X:\n"
    "\t--flow=none\t\tcable without handshake lines (default --flow=rts)\n"
    "\t--unconfined\t\tlet the client reach the whole host (C: is its root)\n"
    "\t--confine\t\tthe default: only the served directories and what is below them\n"
    "\t--read-only=LETTERS\tno request changes anything on these drives (e.g. BC)\n"
    "\t--dot-files\t\tshow host names that begin with a dot\n"
    "\t--console=cp932\t\tconsole texts as their Shift-JIS bytes (default: the locale's)\n"
    "\t--log\t\t\tone line per request on standard error (SIGUSR1 re-reads the drives)\n"
    "\t--help\t\t\tthis text\n"
    "\t--version\t\tthe version\n";

namespace {
// The value of `--name=value`, or nullptr when `argument` is another option.
const char* value_of(const char* argument, const char* name)
{
    // The '=' test keeps longer names apart: for "--line", "--line=pty" gives "pty", while
    // "--lines=pty" has an 's' at index 6 and gives nullptr. That index is read only after the
    // first six characters matched, so it is at worst the terminator.
    size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=')
        return nullptr;
    return argument + length + 1;
}

// For "c:/srv" this appends the pair 'C' and "/srv". The tests run left to right and stop at the
// first failure, so a short value such as "c" is not read past its terminator. Repeated mounts are
// all kept, in the order given.
bool take_mount(const char* value, HostOptions& options, std::string& reason)
{
    if (!std::isalpha(static_cast<unsigned char>(value[0])) || value[1] != ':' || value[2] == '\0') {
        reason = std::string("--mount wants X:DIR, not '") + value + "'";
        return false;
    }
    options.mounts.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))), value + 2);
    return true;
}

// The letters are gathered aside and stored only when all of them are valid, so a bad value leaves
// the earlier setting alone and a later good one replaces it. "bc" is stored as "BC".
bool take_read_only(const char* value, HostOptions& options, std::string& reason)
{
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
} // namespace

// On success rest is laid out like argv, with a closing null that its size counts: "kob --log -M"
// gives kob, -M and nullptr. The entries are argv's own pointers, not copies.
bool take_host_options(int argc, char** argv, HostOptions& options, std::vector<char*>& rest, std::string& reason)
{
    rest.clear();
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (i == 0 || std::strncmp(argument, "--", 2) != 0) {
            rest.push_back(argv[i]);
            continue;
        }
        if (const char* value = value_of(argument, "--line")) {
            // "--line=" arrives here with an empty value; a bare "--line" has no '=' and ends as
            // an unknown option.
            if (*value == '\0') {
                reason = "--line wants a value";
                return false;
            }
            options.line = value;
        } else if (const char* value = value_of(argument, "--mount")) {
            if (!take_mount(value, options, reason))
                return false;
        } else if (const char* value = value_of(argument, "--flow")) {
            if (std::strcmp(value, "rts") == 0) {
                options.hardware_flow = true;
            } else if (std::strcmp(value, "none") == 0) {
                options.hardware_flow = false;
            } else {
                reason = std::string("--flow wants rts or none, not '") + value + "'";
                return false;
            }
        } else if (const char* value = value_of(argument, "--read-only")) {
            if (!take_read_only(value, options, reason))
                return false;
        } else if (const char* value = value_of(argument, "--console")) {
            if (std::strcmp(value, "cp932") == 0) {
                options.console_cp932 = true;
            } else if (std::strcmp(value, "locale") == 0) {
                options.console_cp932 = false;
            } else {
                reason = std::string("--console wants cp932 or locale, not '") + value + "'";
                return false;
            }
        } else if (std::strcmp(argument, "--confine") == 0) {
            options.unconfined = false;
        } else if (std::strcmp(argument, "--unconfined") == 0) {
            options.unconfined = true;
        } else if (std::strcmp(argument, "--log") == 0) {
            options.log = true;
        } else if (std::strcmp(argument, "--dot-files") == 0) {
            options.dot_files = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
        } else {
            reason = std::string("unknown host option '") + argument + "' (see --help)";
            return false;
        }
    }
    rest.push_back(nullptr);
    return true;
}

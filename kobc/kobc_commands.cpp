// The table of kobc's commands.

#include "kobc/kobc_commands.h"

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_copy.h"
#include "kobc/kobc_paths.h"

#include <iterator>

namespace kobc {

namespace {
// One row of the table below, filled by position: a field added or moved here must be added or
// moved in each row too.
struct Command {
    const char* name;
    int (*run)(const Session& session, const Arguments& arguments);
    // Both bounds are inclusive and count what follows the command's name. arguments_fit checks
    // them; run_command does not.
    size_t fewest; // arguments
    size_t most;
    const char* usage;
};

// A cap, not the absence of one: 64 arguments after the name still fit, a 65th makes arguments_fit
// answer false.
constexpr size_t any_number = 64;

// The bounds protect the functions: run_mirror reads arguments[0] and arguments[1] without looking
// at the size, so its row demands exactly 2. A new command also needs its lines in commands_usage,
// which is not built from this table.
const Command commands[] = {
    {"ls", run_ls, 0, 1, "kobc ls [-d] [-h] [--json] [DRIVE:][DIR|NAME|PATTERN]"},
    {"get", run_get, 1, any_number, "kobc get [-r] [-n|-i] [-p] [-t] [--partial] [-c] DRIVE:PATTERN... [LOCAL]"},
    {"put", run_put, 1, any_number, "kobc put [-r] [-n|-i] [-p] [-t] [--eof] [--partial] [-c] LOCAL... [DRIVE:[NAME]]"},
    {"mirror", run_mirror, 2, 2, "kobc mirror [-t] [--delete] [--checksum] [-n|--dry-run] SOURCE DEST"},
    {"rm", run_rm, 1, 1, "kobc rm DRIVE:NAME"},
    {"mv", run_mv, 2, 2, "kobc mv DRIVE:OLD NEW"},
    {"attr", run_attr, 1, any_number, "kobc attr DRIVE:NAME [+r -r +h -h +s -s +a -a]"},
    {"touch", run_touch, 1, 3, "kobc touch DRIVE:NAME [YYYY-MM-DD [HH:MM[:SS]]]"},
    {"df", run_df, 0, 1, "kobc df [DRIVE:]"},
    {"cd", run_cd, 1, 1, "kobc cd DRIVE:PATH"},
};

// Answers a pointer into the static table, valid for the whole run and not to be freed, or null
// for an unknown name.
const Command* command_named(const std::string& name)
{
    for (const Command& command : commands) {
        // Compares characters, not pointers, and case counts: "LS" finds nothing.
        if (name == command.name)
            return &command;
    }
    return nullptr;
}
} // namespace

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be visible in this file alone.
const char commands_usage[] =
    "commands:\n"
    "  ls    [DRIVE:][DIR|PATTERN]       list entries: attributes (drhsa), date, size, name\n"
    "  get   DRIVE:PATTERN... [LOCAL]    copy files from the drive (LOCAL - is standard output)\n"
    "  put   LOCAL... [DRIVE:[NAME]]     copy files to the drive (default A: and the local name)\n"
    "  mirror SOURCE DEST                copy what differs (size, date) from a drive to a folder or back\n"
    "  rm    DRIVE:NAME                  delete a file\n"
    "  mv    DRIVE:OLD NEW               rename within the drive\n"
    "  attr  DRIVE:NAME [+r -h +s -a]    show or change read-only, hidden, system, archive\n"
    "  touch DRIVE:NAME [DATE [TIME]]    set the date (YYYY-MM-DD) and time (HH:MM[:SS]); now by default\n"
    "  df    [DRIVE:]                    free space\n"
    "  cd    DRIVE:PATH                  point the drive at another directory (DRIVE: alone re-reads it)\n"
    "DRIVE is A:, B: or C: (A: when left out); PATTERN takes * and ? as DOS does.\n"
    "A name may have directories before it: A:GAMES\\X.BAS, A:GAMES/X.BAS, A:\\GAMES\\X.BAS.\n"
    "ls: a directory named lists what it holds; -d the entry itself, -h sizes in K and M,\n"
    "  --json one JSON object per entry and line\n"
    "get, put, mirror: -r folders, -n never replace (mirror: -n is --dry-run), -i ask first,\n"
    "  -t or --text[=*.BAS,...] Shift-JIS and CR LF on the drive, UTF-8 and LF here;\n"
    "  --text-lossy keeps a file with bytes that are no Shift-JIS (U+FFFD in their place);\n"
    "  --eof (put) ends text with 1Ah; --delete (mirror) deletes what the source proves it lacks;\n"
    "  --checksum (mirror) compares contents; --dry-run: each action and why;\n"
    "  -p, --preserve (get, put) keeps dates, as mirror does; -q no line per file and no total;\n"
    "  -v each file's line says what changes, as rsync -i (>f+++++++ new, >f.st.... size, date);\n"
    "  -vv each request too\n"
    "  --exclude=PATTERN, --include=PATTERN, --exclude-from=FILE as rsync's (*.bak, dir/, /top, **)\n"
    "  --partial keeps what a stopped get or put moved; -c, --append continues it (mirror always)\n"
    "exit status: 0 done, 1 refused by the server or a host file failed, 2 bad command line,\n"
    "3 trouble on the line (no answer, line gone, bad checksums), 130 stopped by a signal\n";

bool is_command(const std::string& name) { return command_named(name) != nullptr; }

// For an empty vector or an unknown command the answer is false and `usage` keeps what it held.
bool arguments_fit(const std::vector<std::string>& arguments, std::string& usage)
{
    const Command* command = arguments.empty() ? nullptr : command_named(arguments[0]);
    if (!command)
        return false;
    // Set before the count is judged, so that a caller told false for a wrong count has the line
    // to show.
    usage = command->usage;
    // Cannot wrap below zero, since an empty vector has already returned above. For "mv A:X.BAS"
    // the size is 2, the count 1, and mv's minimum of 2 refuses it.
    size_t count = arguments.size() - 1;
    return count >= command->fewest && count <= command->most;
}

int run_command(const Session& session, const std::vector<std::string>& arguments)
{
    const Command* command = arguments.empty() ? nullptr : command_named(arguments[0]);
    if (!command)
        return exit_usage;
    // The name is dropped, so a command finds its first operand at arguments[0].
    int status = command->run(session, Arguments(std::next(arguments.begin()), arguments.end()));
    // Runs whatever the status was, since a command that failed may still have entered
    // directories; its status is returned unchanged.
    climb_back_everywhere(session); // the drives' directories as the command found them
    return status;
}

} // namespace kobc

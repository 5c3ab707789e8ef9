#pragma once
// kobc's commands, each one or a few requests to the server:
//   ls    [DRIVE:][DIR|PATTERN]      entries with attributes, date, size
//   get   DRIVE:NAME [LOCAL]         copies a file from the drive
//   put   LOCAL [DRIVE:[NAME]]       copies a file to the drive
//   rm    DRIVE:NAME                 deletes a file
//   mv    DRIVE:OLD NEW              renames within the drive
//   attr  DRIVE:NAME [+r -h ...]     shows or changes r h s a
//   touch DRIVE:NAME [DATE [TIME]]   sets the date and time (now by default)
//   df    [DRIVE:]                   free space
//   cd    DRIVE:PATH                 points the drive at another directory
//
// Every command answers an exit status: 0 done; 1 the server refused (no
// such file, read-only, disk full) or a host file failed; 2 a command line
// kobc cannot use; 3 trouble on the line (no answer in time, a line that
// went away, bad checksums, bytes the protocol does not allow); 130 stopped
// by a signal. Each failure prints one line "kobc: ..." on standard error.

#include "client/client.h"
#include "kobc/kobc_copy_options.h"
#include "kobc/kobc_ls_options.h"
#include "kobc/kobc_trail.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace kobc {

enum ExitStatus : int {
    exit_done = 0,
    exit_refused = 1,
    exit_usage = 2,
    exit_line = 3,
    exit_stopped = 130,
};

struct Session {
    kob_client::ClientLine line;
    std::string line_name;      // as given with --line, for messages
    // A TCP connection, which a server that serves another client accepts
    // and closes before it sends a byte.
    bool over_tcp = false;
    uint32_t bits_per_second = 19200; // the line's speed, for the time its bytes take
    // Set once the server was found at the start of a request, just before
    // the first request (so a command line kobc cannot use sends nothing).
    // From then on a timeout or a byte out of place brings it back there
    // before kobc gives up, so the next run finds it ready.
    mutable bool line_checked = false;
    bool show_progress = false; // standard error is a terminal and --quiet was not given
    const volatile std::sig_atomic_t* stop = nullptr; // set by SIGINT, SIGTERM, SIGHUP
    mutable DriveTrail trail[3];         // per drive, the way back (kobc_paths.h)
    CopyOptions copy;                    // get, put and mirror (kobc_copy_options.h)
    ListOptions listing;                 // ls (kobc_ls_options.h)
    // The most entries the server lists in a directory (its -F; kobc's
    // --max-files): a listing that long may be cut (kobc_listing.h).
    unsigned max_files = 256;
};

// True for a command kobc knows; its arguments are checked when it runs.
bool is_command(const std::string& name);

// True when the command `arguments[0]` takes as many arguments as follow
// it; `usage` is its usage line either way.
bool arguments_fit(const std::vector<std::string>& arguments, std::string& usage);

// Runs `arguments[0]` with the rest of `arguments`, whose number fits.
int run_command(const Session& session, const std::vector<std::string>& arguments);

// The commands part of the usage text.
extern const char commands_usage[];

} // namespace kobc

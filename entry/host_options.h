#pragma once
// Options of the Linux host, of the form --name=value. They are taken out of
// the argument vector before the run sequence sees it, so the usage request
// and the walk of the command line see only the system's own arguments.

#include "platform/console/console.h"
#include "platform/host/loader_sender.h"

#include <string>
#include <utility>
#include <vector>

struct HostOptions {
    std::string line = "/dev/ttyS0"; // --line=PATH | pty | tcp:[ADDR:]PORT | connect:HOST:PORT
    bool line_named = false;          // false: the default line, which the user did not name
    std::vector<std::pair<char, std::string>> mounts; // --mount=X:DIR
    bool hardware_flow = true;                         // --flow=rts (default) | none
    bool unconfined = false;                           // --unconfined: the whole host (--confine: the default)
    bool dot_files = false;                            // --dot-files
    std::string read_only_drives;                      // --read-only=LETTERS: of A, B and C
    ConsoleText console = ConsoleText::locale;         // --console=locale | cp932 | none
    bool log = false;                                  // --log: one line per request on standard error
    std::string send_file;                             // --send=FILE: a loader written to the line first
    bool send_binary = false;                          // --send-binary=FILE: its bytes as they are
    int send_pace_ms = default_send_pace_ms;           // --send-pace=MS: between its bytes
    bool send_only = false;                            // --send-only: end once it is sent
    bool help = false;                                 // --help
    bool version = false;                              // --version
};

// Fills `options` from the host options and `rest` with the other arguments
// in order, the program's name first. Answers false, with a reason, for an
// option it does not know or a value it cannot use.
[[nodiscard]] bool take_host_options(int argc, char** argv, HostOptions& options, std::vector<char*>& rest, std::string& reason);

// The text of --help after the system's usage text.
extern const char host_options_help[];

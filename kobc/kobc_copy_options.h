#pragma once
// The options of kobc's get, put and mirror: several files, folders, text.
//
//   -r, --recursive     folders and all below them
//   -n, --no-clobber    get, put: never replace a file that is there (as cp -n)
//   -n, --dry-run       mirror: say what it would do, and why (as rsync -n)
//   -i, --interactive   ask before replacing one (as cp -i)
//   -t, --text[=LIST]   text: Shift-JIS and CR LF on the drive, UTF-8 and
//                       LF on the host; LIST ("*.BAS,*.TXT") names the files
//                       that are text, the rest stay binary
//   --text-lossy        with --text, a file with bytes that are no
//                       Shift-JIS is kept, U+FFFD in their place (without
//                       it, such a file fails and nothing is written)
//   --eof               put ends a text file with 1Ah
//   --checksum          mirror tells a file up to date by its contents
//   --delete            mirror deletes what the source does not have
//   --dry-run           says what it would do and why, and does nothing
//   -p, --preserve      get, put: the copy takes its source's date (mirror
//                       always does)
//   -v, --verbose       each file's line says what changes (kobc_file_lines.h);
//                       twice (-vv), each request on standard error too
//   --exclude=PATTERN   leave out what PATTERN meets (kobc_filter.h)
//   --include=PATTERN   keep what PATTERN meets; the first rule that meets
//                       a name decides
//   --exclude-from=FILE the exclude patterns of FILE, one a line
//   --partial           get, put: a stopped transfer keeps what it moved
//                       (NAME.part on the host, the temporary on the drive)
//   -c, --append        get, put: continue such a part where it ends

#include "kobc/kobc_filter.h"

#include <string>
#include <string_view>
#include <vector>

namespace kobc {

enum class Replace : uint8_t { always, never, ask };

struct CopyOptions {
    bool recursive = false;
    Replace replace = Replace::always;
    bool text = false;
    std::vector<std::string> text_patterns; // empty with text: every file is text
    bool text_lossy = false;                // --text-lossy
    bool end_mark = false;                  // --eof
    bool checksum = false;                  // --checksum
    bool delete_extra = false;              // --delete
    bool dry_run = false;
    FilterRules filters;                    // --exclude, --include, --exclude-from, in order
    bool preserve = false;                  // -p: dates kept
    unsigned verbose = 0;                   // -v once, twice
    bool partial = false;                   // --partial
    bool append = false;                    // -c, --append
    bool quiet = false; // kobc's --quiet: no line per file, no total
};

// Applies one option by its long name ("recursive", "text", ...) with its
// value (empty when none was given). False with a reason for a value that
// does not fit, or a name that is none of these.
bool apply_copy_option(std::string_view name, std::string_view value, CopyOptions& options, std::string& reason);

// True for the commands that take these options: get, put, mirror.
bool takes_copy_options(std::string_view command);

// The long option that -n stands for in `command`: "dry-run" in mirror,
// "no-clobber" in get and put. A letter never deletes.
const char* letter_n_option(std::string_view command);

// False with a reason for an option `command` refuses: mirror takes no
// --no-clobber, whose letter is its --dry-run.
bool copy_option_fits(std::string_view command, std::string_view name, std::string& reason);

} // namespace kobc

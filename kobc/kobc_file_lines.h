#pragma once
// The lines get, put and mirror print on standard output: one for each
// file moved, what, where and its bytes ("get A:X.BAS -> x.bas  2 bytes"),
// and a total at the end ("2 files, 5 bytes"), whichever flags are given
// and however many files are named. The dry run prints the same lines
// after "would ", each with its reason, and a total of what it would do.
// -q prints none of them; warnings and errors go to standard error all
// the same.
//
// -v starts each file's line with what changes, in the letters of rsync's
// --itemize-changes: ">" a get (the file comes here), "<" a put (it goes to
// the drive), "f" a file, then c s t p o g u, each its letter where that
// changes and "." where not, all "+" for a new file:
//   c  the contents differ (mirror --checksum found them so)
//   s  the sizes differ
//   t  the date differs and the copy takes its source's (mirror, -p);
//      T  the copy is dated when it is made (get and put without -p)
//   p  the attributes change: a put's file is marked archive alone, and
//      the file it replaces had others
//   o g u  never: the drive's files have no owner, group or access time

#include "kobc/kobc_commands.h"
#include "kobc/kobc_dates.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kobc {

struct FileChange {
    bool to_drive = false;
    bool fresh = false;      // nothing of that name was there
    bool contents = false;
    bool size = false;
    char time = '.';         // 't', 'T' or '.'
    bool attributes = false;
};

// ">f.st....", "<f+++++++".
std::string change_letters(const FileChange& change);

// What a get that writes `size` bytes dated `source` (kept or not) changes
// in the host file `target`; "-" is standard output, always new.
FileChange host_change(const std::string& target, uint64_t size, DosStamp source, bool keep_date);

// What a put of `size` bytes dated `source` changes in the drive's entry
// `existing` (null where there is none).
FileChange drive_change(const kob_client::EntryInfo* existing, uint64_t size, DosStamp source, bool keep_date);

// "get A:X.BAS -> x.bas  2 bytes" and `tail`, after its letters with -v.
std::string file_line(const Session& session, const FileChange& change, const std::string& what, uint64_t bytes,
                      const std::string& tail = "");

// Prints one line (escaped) unless -q was given.
void tell_line(const Session& session, const std::string& text);

// Where the lines go: standard output unless the file itself goes there
// (get DRIVE:NAME -).
void send_lines_to(std::FILE* stream);

struct Totals {
    unsigned files = 0;
    uint64_t bytes = 0;
    unsigned deleted = 0;
    unsigned skipped = 0;
    unsigned failed = 0;
};

// "2 files, 5 bytes, 1 deleted, 1 skipped, 1 failed", the counts that are
// 0 left out but the first two.
std::string total_text(const Totals& totals);

// The single file of a plain get or put: its line once it is in place,
// and whether the command came far enough to count it (its names taken;
// a missing local file is none, as among several).
struct OneFile {
    bool counted = false;
    std::string line;
    uint64_t bytes = 0;
};

// Prints the file's line where `status` is done, then the total where the
// file counts ("1 file, 5 bytes", "0 files, 0 bytes, 1 failed"); answers
// `status`.
int tell_one_file(const Session& session, int status, const OneFile& one);

} // namespace kobc

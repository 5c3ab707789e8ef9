#pragma once
// Several files, folders and mirrors between the host and a drive.
//
//   kobc get [-r] [-n|-i] [-t] DRIVE:PATTERN... [LOCALDIR]
//   kobc put [-r] [-n|-i] [-t] [--eof] LOCAL... [DRIVE:[DIR]]
//   kobc mirror [-t] [--delete] [-n|--dry-run] SOURCE DEST
//
// Each file is one line on standard output ("get A:GAMES\X.BAS -> ..."),
// the whole a total at the end (kobc_file_lines.h); a file that fails is reported on standard
// error and the rest go on, the status then 1 (3 when the line fails,
// which ends the run). A folder copies what it holds: get -r A:GAMES games
// fills games/ (made when missing), put -r games A:GAMES fills GAMES, which
// must exist: the protocol has no request that makes a directory, so the
// folders missing on the drive are listed and left out.
// mirror copies only the files whose size or date differ (dates as DOS
// keeps them: local time in steps of two seconds), gives the copy the
// source's date, and deletes nothing unless --delete is given; then only
// what the source's whole listing shows no counterpart for, by the
// server's name rules (a long name and its alias are one entry), never in a
// drive directory whose listing may be cut at the server's limit, and a
// link as a link. Names from the server that would leave the destination,
// and a second name that becomes the same host name, are left out.

#include "kobc/kobc_command_support.h"

namespace kobc {

// True when get or put was asked for more than the one plain file of the
// single-file path (several, a pattern, a folder, text, -n, -i, filters or
// --dry-run).
bool wants_several(const Session& session, const Arguments& arguments);

int run_get_several(const Session& session, const Arguments& arguments);
int run_put_several(const Session& session, const Arguments& arguments);
int run_mirror(const Session& session, const Arguments& arguments);

} // namespace kobc

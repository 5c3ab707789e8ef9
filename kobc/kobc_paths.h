#pragma once
// Paths on a drive: kobc walks into the directories a name goes through and
// back out after the command, so the drive's directory is where the command
// found it, whichever way the command ended.
//
// The protocol names files in the drive's present directory only and does
// not say which directory that is. So kobc enters each directory of a path
// by a change of directory (checked first against the listing: the server
// answers a change the same whether it could make it or not) and climbs
// back with "..", one per directory it entered. A path from the root
// ("A:\GAMES\X.BAS") starts at the top the drive reaches: its root, or the
// folder the server serves when it lets the client no higher. To find its
// way back there kobc climbs one directory at a time and notes which one it
// came from: the entry of the parent with the date of "." and, where two
// share it, the one whose listing is the same. A ".." in a path goes back
// against the directory before it, or climbs the same way.

#include "kobc/kobc_commands.h"
#include "kobc/kobc_listing.h"
#include "kobc/kobc_names.h"

#include <string>

namespace kobc {

// Reads the drive again and enters the directories of `name`. Answers
// exit_done, or the status of a failure it has reported.
int enter_directories(const Session& session, const DriveName& name);

// Enters one directory below the drive's present one (a DOS name); the way
// back is kept as for enter_directories. exit_done or reported.
int enter_directory(const Session& session, uint8_t drive, const std::string& dos_name, const std::string& shown);

// The same for an entry of a listing just read: its entry information
// is not asked for again.
int enter_listed_directory(const Session& session, uint8_t drive, const DriveEntry& entry, const std::string& shown);

// Climbs back out of `levels` directories that kobc entered on `drive`.
kob_client::ClientError climb_back(const Session& session, uint8_t drive, unsigned levels);

// Puts every drive back where the command found it.
void climb_back_everywhere(const Session& session);

// kobc cd: points the drive at the path for good, walking it one directory
// at a time (a blank in a name goes as the name's alias).
int change_directory(const Session& session, const std::string& argument);

} // namespace kobc

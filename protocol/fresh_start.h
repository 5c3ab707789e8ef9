#pragma once
// What the next client finds after one whose line went away (a TCP client
// that left, a device that hung up): the state the server started in. The
// drives' directories are noted once the command line is walked; a fresh
// start closes every handle the last client left open (a close commits
// what was written) and points every drive at its directory again. The
// listings are read anew when the next client's first request comes, so
// that what the host changed while no client was connected is listed. The
// console shows nothing of it, unless a directory can no longer be served
// (the unknown-path notice).

#include "files/drive_table.h"
#include "protocol/handle_table.h"

struct StartingDrives {
    char paths[drive_count][drive_path_capacity] = {};
    bool listings_due = false; // a fresh start was made and its client has not asked yet
};

void note_starting_drives(StartingDrives& drives);
void start_afresh(HandleRecord (&handles)[handle_count], StartingDrives& drives);
// At the first request after a fresh start: true once, to have the drives
// read anew before the request is served.
bool take_listings_due(StartingDrives& drives);

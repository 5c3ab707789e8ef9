#pragma once
// What the next client finds after one whose line went away (a TCP client
// that left, a device that hung up): the state the server started in. The
// drives' directories are noted once the command line is walked; a fresh
// start closes every handle the last client left open (a close commits
// what was written) and points every drive at its directory again, with
// its listing read anew. The console shows nothing of it, unless a
// directory can no longer be served (the unknown-path notice).

#include "protocol/handle_table.h"

#include <span>

void note_starting_drives();
void start_afresh(std::span<HandleRecord> handles);

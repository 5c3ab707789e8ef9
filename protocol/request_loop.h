#pragma once
// The server's main loop: reads each request's two-byte head and the body
// its row names, checks them, marks the request on the console and calls
// the row's handler; a handler's -1 becomes the failure line and the error
// byte. The layer that serves the files gives the loop its table and its
// drives.

#include "protocol/command_table.h"
#include "protocol/handle_table.h"

#include <span>

struct RequestServing {
    std::span<const CommandRow> commands; // each row's head readable (head_is_readable)
    // The drive of an index below drive_count.
    DriveSlot* (*drive)(uint16_t index);
    uint16_t drive_count;
    // The host's files changed behind the server's back: every drive is read again.
    void (*read_drives_again)();
    // Once the command line is walked: what a fresh start goes back to.
    void (*note_start)();
    // The client's line went away: the next client finds the state the server started in.
    void (*start_afresh)(std::span<HandleRecord> handles);
    // At a request boundary: true once after a fresh start, to have every drive read anew.
    bool (*take_listings_due)();
};

void request_loop(const RequestServing& serving);

#pragma once
// The request protocol's commands, one row each: the code, the mark the
// console shows before the handler runs, the name the request log gives it,
// what the request's second byte names (a client handle or a drive), and the
// handler that carries it out. The layer that serves files fills the table
// (files/command_table.cpp); the request loop, the request log and the tests
// read it. Adding a request is one row and one handler.

#include <cstddef>
#include <cstdint>
#include <span>

class DriveSlot;     // the files layer's drive, which the loop passes through
struct HandleRecord; // protocol/handle_table.h

enum class CommandTarget : uint8_t {
    handle, // the second byte is a client handle, 0 to 15; create and open then name a drive
    drive,  // the second byte is a drive index, 0 to 2
};

// What a handler is given: the request's code (some handlers serve two), the
// drive it names, the mode byte of a create or an open (0 for the rest) and
// its handle record (an unused one for drive commands).
struct CommandRequest {
    uint8_t code;
    uint8_t mode_byte;
    DriveSlot& slot;
    HandleRecord& record;
};

// 0 once the handler sent its own reply; -1 for the failure line and the error byte.
using CommandHandler = int16_t (*)(const CommandRequest& request);

struct CommandRow {
    uint8_t code;
    char mark;
    const char* log_name;
    CommandTarget target;
    CommandHandler handler;
};

// The row of `code`, or null when no command has that code.
inline const CommandRow* find_command(std::span<const CommandRow> commands, uint8_t code)
{
    for (const CommandRow& row : commands) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

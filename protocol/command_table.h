#pragma once
// The request protocol's commands, one row each, with all that the request
// loop and the request log know of a command: its code; its head (what the
// second byte names, a client handle or a drive, and the body the loop
// reads before the handler runs: a drive byte, a mode byte, a name); the
// mark the console shows before the handler runs; what the log calls it,
// why the log says the server refused it, and what the log asks of it; and
// the handler that carries it out. The layer that serves files fills the
// table (files/command_table.cpp); the loop and the log read the row of a
// request and never test its code. Adding a request is one row and one
// handler.

#include <cstddef>
#include <cstdint>
#include <span>

class DriveSlot;     // the files layer's drive, which the loop passes through
struct HandleRecord; // protocol/handle_table.h

enum class CommandTarget : uint8_t {
    handle, // the second byte is a client handle, 0 to 15; its record names the drive unless the body does
    drive,  // the second byte is a drive index, 0 to 2
};

// A field of a head's body, the bytes that follow the second byte and that
// the loop reads itself. A command with a body has its code answered first,
// then the body read; its mark shows once the body is in.
enum class HeadField : uint8_t {
    drive, // one byte, the drive index, in place of the handle record's
    mode,  // one byte the handler is given as it came (create's attribute, open's access)
    name,  // 11 bytes, a packed name, stored into the handle's record as they arrive
};

// What a handler is given: the request's code (some handlers serve two), the
// drive it names, the mode byte of its body (0 without one) and its handle
// record (an unused one for drive commands).
struct CommandRequest {
    uint8_t code;
    uint8_t mode_byte;
    DriveSlot& slot;
    HandleRecord& record;
};

// 0 once the handler sent its own reply; -1 for the failure line and the error byte.
using CommandHandler = int16_t (*)(const CommandRequest& request);

// What the request log says of a command.
struct CommandLog {
    const char* name;
    // Why the server refused the request itself, when no DOS service failed
    // in it; "" where such a failure is a lookup that found nothing.
    const char* refusal = "refused";
    // The same on a read-only drive; null where it is the same text.
    const char* read_only_refusal = nullptr;
    // Writes through its handle: DOS's access denied then means the handle
    // was opened for reading only.
    bool writes_to_handle = false;
    // Renames or deletes an entry: a write fault may then come once the
    // change is made, when its folder cannot be committed to disk.
    bool changes_a_name = false;
    // Points the drive at another folder: the log says which.
    bool moves_the_drive = false;
};

struct CommandRow {
    uint8_t code;
    CommandTarget target;
    std::span<const HeadField> body = {}; // empty for most commands
    char mark;
    CommandLog log;
    CommandHandler handler;
};

constexpr bool head_carries(const CommandRow& row, HeadField field)
{
    for (HeadField carried : row.body) {
        if (carried == field)
            return true;
    }
    return false;
}

// A body the loop can read: each field at most once, and a name or a drive
// byte only after a handle (a drive command names its drive in the second
// byte and has no record to keep a name in).
constexpr bool head_is_readable(const CommandRow& row)
{
    for (HeadField field : {HeadField::drive, HeadField::mode, HeadField::name}) {
        size_t count = 0;
        for (HeadField carried : row.body)
            count += carried == field ? 1 : 0;
        if (count > 1)
            return false;
    }
    return row.target == CommandTarget::handle ||
           (!head_carries(row, HeadField::name) && !head_carries(row, HeadField::drive));
}

// The row of `code`, or null when no command has that code.
constexpr const CommandRow* find_command(std::span<const CommandRow> commands, uint8_t code)
{
    for (const CommandRow& row : commands) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

#include "files/command_table.h"

#include "files/commands.h"
#include "files/drive_table.h"
#include "files/fresh_start.h"
#include "protocol/wire.h"

#include <array>

namespace {
namespace Code = CommandCode;
using Target = CommandTarget;
using Field = HeadField;

// Create and open name their drive, then give a mode byte and the name,
// which the loop keeps in the handle's record.
constexpr HeadField drive_mode_and_name[] = {Field::drive, Field::mode, Field::name};

// DOS answers a full disk with fewer bytes than asked, not an error; the
// transfer stops short too when the client or the line ends it.
constexpr CommandLog writing_through_a_handle(const char* name)
{
    return {.name = name,
            .refusal = "not all written: the disk is full, or the transfer stopped",
            .read_only_refusal = "read-only drive",
            .writes_to_handle = true};
}

// In code order. Create, open and change directory show a space. The
// refusals are the log's words when no DOS service failed: create and open
// refuse a name the drive's listing does not show, whatever the disk has.
constexpr CommandRow commands[] = {
    {.code = Code::create, .target = Target::handle, .body = drive_mode_and_name, .mark = ' ',
     .log = {.name = "create", .refusal = "a name the drive cannot take", .read_only_refusal = "read-only drive"},
     .handler = [](const CommandRequest& r) { return cmd_create(r.slot, r.mode_byte, r.record); }},
    {.code = Code::open, .target = Target::handle, .body = drive_mode_and_name, .mark = ' ',
     .log = {.name = "open", .refusal = "no such entry"},
     .handler = [](const CommandRequest& r) { return cmd_open(r.slot, r.mode_byte, r.record); }},
    {.code = Code::close, .target = Target::handle, .mark = 'C', .log = {.name = "close"},
     .handler = [](const CommandRequest& r) { return cmd_close(r.slot, r.record); }},
    {.code = Code::read, .target = Target::handle, .mark = 'R', .log = {.name = "read"},
     .handler = [](const CommandRequest& r) { return cmd_read(r.slot, r.record.dos_handle, r.code); }},
    {.code = Code::write, .target = Target::handle, .mark = 'W', .log = writing_through_a_handle("write"),
     .handler = [](const CommandRequest& r) { return cmd_write(r.slot, r.record.dos_handle); }},
    {.code = Code::get_byte, .target = Target::handle, .mark = 'G', .log = {.name = "get-byte"},
     .handler = [](const CommandRequest& r) { return cmd_get_byte(r.slot, r.record.dos_handle, r.code); }},
    {.code = Code::put_byte, .target = Target::handle, .mark = 'P', .log = writing_through_a_handle("put-byte"),
     .handler = [](const CommandRequest& r) { return cmd_put_byte(r.slot, r.record.dos_handle); }},
    {.code = Code::read_second_form, .target = Target::handle, .mark = 'V', .log = {.name = "read"},
     .handler = [](const CommandRequest& r) { return cmd_read(r.slot, r.record.dos_handle, r.code); }},
    {.code = Code::peek_byte, .target = Target::handle, .mark = 'B', .log = {.name = "peek-byte"},
     .handler = [](const CommandRequest& r) { return cmd_get_byte(r.slot, r.record.dos_handle, r.code); }},
    {.code = Code::seek, .target = Target::handle, .mark = 'S', .log = {.name = "seek"},
     .handler = [](const CommandRequest& r) { return cmd_seek(r.slot, r.record.dos_handle); }},
    {.code = Code::info, .target = Target::handle, .mark = 'I', .log = {.name = "info"},
     .handler = [](const CommandRequest& r) { return cmd_info(r.slot, r.record); }},
    // Asking and setting look alike in the log: both refuse a missing entry.
    {.code = Code::entry_info, .target = Target::drive, .mark = 'D',
     .log = {.name = "entry-info", .refusal = "", .read_only_refusal = "no such entry, or a read-only drive"},
     .handler = [](const CommandRequest& r) { return cmd_entry_info(r.slot); }},
    {.code = Code::find, .target = Target::drive, .mark = 'F', .log = {.name = "find", .refusal = ""},
     .handler = [](const CommandRequest& r) { return cmd_find(r.slot); }},
    {.code = Code::rename, .target = Target::drive, .mark = 'N',
     .log = {.name = "rename", .refusal = "no such entry", .read_only_refusal = "read-only drive",
             .changes_a_name = true},
     .handler = [](const CommandRequest& r) { return cmd_rename(r.slot); }},
    {.code = Code::remove, .target = Target::drive, .mark = 'K',
     .log = {.name = "delete", .refusal = "no such entry", .read_only_refusal = "read-only drive",
             .changes_a_name = true},
     .handler = [](const CommandRequest& r) { return cmd_delete(r.slot); }},
    {.code = Code::free_space, .target = Target::drive, .mark = 'U', .log = {.name = "free-space"},
     .handler = [](const CommandRequest& r) { return cmd_free_space(r.slot); }},
    {.code = Code::change_dir, .target = Target::drive, .mark = ' ', .log = {.name = "cd", .moves_the_drive = true},
     .handler = [](const CommandRequest& r) { return cmd_change_dir(r.slot); }},
};

constexpr bool rows_in_code_order()
{
    for (size_t i = 1; i < std::size(commands); ++i) {
        if (commands[i - 1].code >= commands[i].code)
            return false;
    }
    return true;
}

// The handle commands are the codes 20h to 2Ah, the drive commands 2Bh to
// 2Fh and 3Fh; only create and open carry a body.
constexpr bool rows_are_the_protocols()
{
    for (unsigned code = 0; code < 0x100; ++code) {
        const CommandRow* row = find_command(commands, static_cast<uint8_t>(code));
        bool handle = code >= Code::create && code <= Code::info;
        bool drive = (code >= Code::entry_info && code <= Code::free_space) || code == Code::change_dir;
        if ((row != nullptr) != (handle || drive))
            return false;
        if (row && (row->target != (handle ? Target::handle : Target::drive) || !head_is_readable(*row)))
            return false;
        bool with_body = code == Code::create || code == Code::open;
        if (row && row->body.empty() == with_body)
            return false;
    }
    return true;
}
static_assert(rows_in_code_order());
static_assert(rows_are_the_protocols());

// The index is not checked here, so it must be below drive_count; the result is null for a letter
// without a drive.
DriveSlot* drive(uint16_t index) { return drive_slots[index]; }

const RequestServing serving{
    .commands = commands,
    .drive = drive,
    .drive_count = drive_count,
    .read_drives_again = snapshot_rebuild_all,
    .note_start = note_starting_drives,
    .start_afresh = start_afresh,
    .take_listings_due = take_listings_due,
};
} // namespace

// A view of the static rows, not a copy: it stays valid for the whole run.
std::span<const CommandRow> server_commands() { return commands; }

const RequestServing& file_serving() { return serving; }

#include "files/command_table.h"

#include "files/commands.h"
#include "files/drive_table.h"
#include "files/fresh_start.h"
#include "protocol/wire.h"

#include <array>

namespace {
namespace Code = CommandCode;
using Target = CommandTarget;

// In code order. Create, open and change directory show a space; create and
// open read their drive, mode and name before it shows.
constexpr CommandRow commands[] = {
    {Code::create, ' ', "create", Target::handle,
     [](const CommandRequest& r) { return cmd_create(r.slot, r.mode_byte, r.record); }},
    {Code::open, ' ', "open", Target::handle,
     [](const CommandRequest& r) { return cmd_open(r.slot, r.mode_byte, r.record); }},
    {Code::close, 'C', "close", Target::handle, [](const CommandRequest& r) { return cmd_close(r.slot, r.record); }},
    {Code::read, 'R', "read", Target::handle,
     [](const CommandRequest& r) { return cmd_read(r.slot, r.record.dos_handle, r.code); }},
    {Code::write, 'W', "write", Target::handle,
     [](const CommandRequest& r) { return cmd_write(r.slot, r.record.dos_handle); }},
    {Code::get_byte, 'G', "get-byte", Target::handle,
     [](const CommandRequest& r) { return cmd_get_byte(r.slot, r.record.dos_handle, r.code); }},
    {Code::put_byte, 'P', "put-byte", Target::handle,
     [](const CommandRequest& r) { return cmd_put_byte(r.slot, r.record.dos_handle); }},
    {Code::read_second_form, 'V', "read", Target::handle,
     [](const CommandRequest& r) { return cmd_read(r.slot, r.record.dos_handle, r.code); }},
    {Code::peek_byte, 'B', "peek-byte", Target::handle,
     [](const CommandRequest& r) { return cmd_get_byte(r.slot, r.record.dos_handle, r.code); }},
    {Code::seek, 'S', "seek", Target::handle,
     [](const CommandRequest& r) { return cmd_seek(r.slot, r.record.dos_handle); }},
    {Code::info, 'I', "info", Target::handle, [](const CommandRequest& r) { return cmd_info(r.slot, r.record); }},
    {Code::entry_info, 'D', "entry-info", Target::drive, [](const CommandRequest& r) { return cmd_entry_info(r.slot); }},
    {Code::find, 'F', "find", Target::drive, [](const CommandRequest& r) { return cmd_find(r.slot); }},
    {Code::rename, 'N', "rename", Target::drive, [](const CommandRequest& r) { return cmd_rename(r.slot); }},
    {Code::remove, 'K', "delete", Target::drive, [](const CommandRequest& r) { return cmd_delete(r.slot); }},
    {Code::free_space, 'U', "free-space", Target::drive, [](const CommandRequest& r) { return cmd_free_space(r.slot); }},
    {Code::change_dir, ' ', "cd", Target::drive, [](const CommandRequest& r) { return cmd_change_dir(r.slot); }},
};

// The handle commands are the codes 20h to 2Ah, the drive commands 2Bh to 2Fh and 3Fh.
constexpr bool rows_in_code_order()
{
    for (size_t i = 1; i < std::size(commands); ++i) {
        if (commands[i - 1].code >= commands[i].code)
            return false;
    }
    return true;
}
static_assert(std::size(commands) == 17, "seventeen commands: 20h to 2Fh and 3Fh");
static_assert(rows_in_code_order());
static_assert(commands[0].code == Code::create && commands[10].code == Code::info &&
              commands[10].target == Target::handle && commands[11].target == Target::drive);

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

std::span<const CommandRow> server_commands() { return commands; }

const RequestServing& file_serving() { return serving; }

// The request loop: framing, the command table, the handle table, the
// command marks, dispatch and the failure reply.

#include "protocol/request_loop.h"

#include "files/commands.h"
#include "files/drive_table.h"
#include "platform/console/console.h"
#include "protocol/wire.h"
#include "protocol/fresh_start.h"
#include "protocol/handle_table.h"
#include "protocol/link.h"
#include "protocol/request_observer.h"
#include "serial/channel.h"

#include <cstdint>

namespace {
// Indexed by command code minus 21h; the space serves create, open and
// change directory.
constexpr char command_marks[] = " CRWGPVBSIDFNKU";

namespace Command = CommandCode;

bool is_handle_command(uint8_t code) { return code >= Command::create && code <= Command::info; }

bool is_drive_command(uint8_t code)
{
    return (code >= Command::entry_info && code <= Command::free_space) || code == Command::change_dir;
}


int16_t dispatch(uint8_t code, DriveSlot& slot, uint8_t mode_byte, HandleRecord& record)
{
    switch (code) {
    case Command::create:
        return cmd_create(slot, mode_byte, record);
    case Command::open:
        return cmd_open(slot, mode_byte, record);
    case Command::close:
        return cmd_close(slot, record);
    case Command::read:
    case Command::read_second_form:
        return cmd_read(slot, record.dos_handle, code);
    case Command::write:
        return cmd_write(slot, record.dos_handle);
    case Command::get_byte:
    case Command::peek_byte:
        return cmd_get_byte(slot, record.dos_handle, code);
    case Command::put_byte:
        return cmd_put_byte(slot, record.dos_handle);
    case Command::seek:
        return cmd_seek(slot, record.dos_handle);
    case Command::info:
        return cmd_info(slot, record);
    case Command::entry_info:
        return cmd_entry_info(slot);
    case Command::find:
        return cmd_find(slot);
    case Command::rename:
        return cmd_rename(slot);
    case Command::remove:
        return cmd_delete(slot);
    case Command::free_space:
        return cmd_free_space(slot);
    case Command::change_dir:
        return cmd_change_dir(slot);
    default:
        return -1;
    }
}

// Reads one request and answers it. Bytes are always taken in pairs for the
// head, so an invalid code consumes its second byte too.
void serve_one_request(HandleRecord (&handles)[handle_count], StartingDrives& starting_drives)
{
    link_expect(0); // what a request that ended early announced is not waited for
    uint8_t code = link_get_byte_value();
    if (link_client_end() != client_end_none)
        return; // the client left between requests: no request at all
    uint8_t second = link_get_byte_value();

    bool valid = is_handle_command(code) || is_drive_command(code);
    uint16_t drive_index = second;
    uint8_t mode_byte = 0;
    HandleRecord* record = nullptr;
    size_t mark_index = code == Command::change_dir ? 0 : static_cast<size_t>(code - 0x21);

    if (valid && is_handle_command(code)) {
        if (second >= handle_count) {
            valid = false; // nothing more is read, not even for create and open
        } else {
            record = &handles[second];
            if (code == Command::create || code == Command::open) {
                link_put_byte(code);
                drive_index = link_get_byte_value();
                mode_byte = link_get_byte_value();
                for (uint8_t& byte : record->file_name)
                    byte = link_get_byte_value();
                mark_index = 0;
            } else {
                drive_index = record->drive_index;
            }
        }
    }
    if (valid && drive_index >= drive_count)
        valid = false;
    RequestObserver* observer = request_observer();
    RequestReport report;
    report.code = code;
    if (!valid) {
        console_put('@'); // shown whatever the marks-off flag says; nothing is sent
        if (observer) {
            report.outcome = RequestOutcome::invalid;
            observer->request_done(report);
        }
        return;
    }
    // A boundary between requests: the host may have the drives read again
    // here, so that its own changes show without waiting for a close; the
    // first request after a fresh start finds them read anew.
    bool read_anew = take_listings_due(starting_drives);
    if (observer && observer->drives_stale())
        read_anew = true;
    if (read_anew)
        snapshot_refresh_all();

    // Drive commands carry no handle; their handlers never look at this one.
    static HandleRecord no_record;
    DriveSlot& slot = *drive_slots[drive_index];
    if (!marks_off)
        console_put(command_marks[mark_index]);
    report.outcome = RequestOutcome::served;
    if (dispatch(code, slot, mode_byte, record ? *record : no_record) == -1) {
        if (!marks_off)
            console_print("\n!\n");
        link_put_byte(error_byte);
        report.outcome = RequestOutcome::failed;
    }
    if (observer) {
        report.drive_index = static_cast<int16_t>(drive_index);
        report.handle_name = record ? record->file_name : nullptr;
        observer->request_done(report);
    }
}
} // namespace

void request_loop()
{
    HandleRecord handles[handle_count];
    StartingDrives starting_drives;
    note_starting_drives(starting_drives);
    do {
        serve_one_request(handles, starting_drives);
        // Between requests: the next client starts afresh when the line
        // went away with the last one; one that closed a line which stays
        // (a pty's slave) leaves the state to the next, as one client that
        // opens the line again would.
        int16_t end = link_client_end();
        if (end == client_end_gone)
            start_afresh(handles, starting_drives);
        link_next_client();
    } while (!quit_flag);
}

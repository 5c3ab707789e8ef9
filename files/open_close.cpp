// Create, open and close: binding a client handle to a DOS file and
// releasing it.

#include "files/commands.h"
#include "files/handle_io.h"
#include "files/name_check.h"
#include "platform/console/console.h"
#include "protocol/wire.h"
#include "protocol/link.h"

namespace {

// Every kind of entry: read-only, hidden, system, volume label, directory, archive.
constexpr uint8_t any_entry = 0x3F;
constexpr uint16_t created_access_mode = 3; // read and write

// "The file cannot be seen from the pocket computer but does exist, so it is
// not created." The second and third lines open with an ideographic space.
constexpr char hidden_file_notice[] =
    "\n \x81\x83\x92\x8d\x88\xd3\x81\x84 '%s'\n"
    "\x81\x40\x83\x7c\x83\x50\x83\x52\x83\x93\x91\xa4\x82\xa9\x82\xe7\x82\xcd\x8c\xa9\x82\xa6\x82\xdc\x82\xb9"
    "\x82\xf1\x82\xaa\x81\x41\x8e\xc0\x8d\xdb\x82\xc9\x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xdc"
    "\x82\xb7\x81\x42\n"
    "\x81\x40\x82\xe6\x82\xc1\x82\xc4 create \x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// Binds the record to a new DOS handle. A record that is still open has a
// DOS handle that nothing could reach once it is replaced: it is closed
// first, so that handles the client leaves open cannot leak host descriptors.
void bind_record(HandleRecord& record, uint16_t dos_handle, const DriveSlot& slot, uint16_t access_mode)
{
    if (record.dos_handle >= 0)
        static_cast<void>(handle_close(record.dos_handle)); // the client gave up that file by reusing its handle
    record.dos_handle = static_cast<int16_t>(dos_handle);
    record.drive_index = static_cast<uint16_t>(slot.index);
    record.access_mode = access_mode;
}
} // namespace

int16_t cmd_create(DriveSlot& slot, uint8_t mode_byte, HandleRecord& record)
{
    // The path is built from the client's bytes: a name that is not one
    // valid 8.3 name (a separator, a dot, a wildcard, a control byte) could
    // reach outside the drive's directory, so it is refused before anything
    // is printed or made.
    if (!packed_name_is_valid(record.file_name))
        return -1;

    const char* path = make_path(slot, record.file_name, NoLookup::yes);
    console_print("\n [ Create ] '%s'\n", path);

    // A file the client can see may be truncated; one on disk that it cannot
    // see (filtered out, beyond max files, made since the last rebuild) is
    // left alone.
    if (find_forward(slot, 0, record.file_name, SkipHidden::no) < 0) {
        FindRecord found;
        if (dos_find_first(path, any_entry, found) == DosError::none) {
            console_print(hidden_file_notice, path);
            return -1;
        }
    }

    if (link_request_interrupted())
        return -1; // the name may be two connections' bytes
    DosResult<uint16_t> created = dos_create(path, mode_byte);
    if (!created.ok())
        return -1;
    bind_record(record, created.value, slot, created_access_mode);
    link_put_byte(CommandCode::create);
    return 0;
}

int16_t cmd_open(DriveSlot& slot, uint8_t mode_byte, HandleRecord& record)
{
    const char* path = make_path(slot, record.file_name, NoLookup::no);
    if (!path)
        return -1;
    console_print("\n [ Open ] '%s'\n", path);

    // The two low bits: 1 read only, 2 write only, 3 both; DOS counts from 0.
    uint16_t access_mode = mode_byte & 0x03;
    if (access_mode == 0)
        return -1;
    DosResult<uint16_t> opened = dos_open(path, static_cast<uint8_t>(access_mode - 1));
    if (!opened.ok())
        return -1;
    bind_record(record, opened.value, slot, access_mode);
    link_put_byte(CommandCode::open);
    return 0;
}

int16_t cmd_close(DriveSlot&, HandleRecord& record)
{
    link_put_byte(CommandCode::close);
    if (handle_close(record.dos_handle) != DosError::none)
        return -1;
    record.dos_handle = -1;
    snapshot_refresh_all(); // the client now sees the files it made, on every drive
    link_put_byte(CommandCode::close);
    return 0;
}

// Byte access, seek and handle information on a client handle.

#include "files/commands.h"
#include "files/handle_io.h"
#include "protocol/wire.h"
#include "protocol/link.h"

namespace {

constexpr uint8_t info_of_handle = 0;
constexpr uint8_t info_of_name = 1;

// The data byte that follows a count of 0: it carries no information.
constexpr uint8_t no_data = 0x00;

constexpr uint32_t long24_sign_bit = 0x800000;
constexpr int32_t long24_range = 0x1000000;


// The 24-bit offset of a seek as the signed offset DOS takes, by origin:
// from the start as it is; from the current position as a signed 24-bit
// number; from the end counted backwards.
bool seek_offset(uint8_t origin, uint32_t value, int64_t& offset)
{
    switch (origin) {
    case SeekOrigin::start:
        offset = value;
        return true;
    case SeekOrigin::current:
        offset = value;
        if (value & long24_sign_bit)
            offset -= long24_range;
        return true;
    case SeekOrigin::end:
        offset = -int64_t{value};
        return true;
    default:
        return false;
    }
}
} // namespace

int16_t cmd_get_byte(DriveSlot&, int16_t dos_handle, uint8_t code)
{
    link_put_byte(code);
    uint8_t byte = no_data;
    DosResult<uint16_t> got = handle_read(dos_handle, &byte, 1);
    if (!got.ok()) {
        link_put_byte(0x00); // the count; the request loop's error byte follows
        return -1;
    }
    if (code == CommandCode::peek_byte && got.value == 1)
        // A peek leaves the position where it was; a step back over a byte
        // just read cannot fail.
        static_cast<void>(handle_seek(dos_handle, SeekOrigin::current, -1));
    link_put_byte(static_cast<uint8_t>(got.value));
    link_put_byte(got.value == 1 ? byte : no_data);
    return 0;
}

int16_t cmd_put_byte(DriveSlot&, int16_t dos_handle)
{
    link_put_byte(CommandCode::put_byte);
    // A byte that never came (the server began to quit) or that another
    // connection sent (the line went away) is never written.
    int16_t received = link_get_byte();
    if (received < 0 || link_request_interrupted())
        return -1;
    uint8_t byte = static_cast<uint8_t>(received);
    DosResult<uint16_t> written = handle_write(dos_handle, &byte, 1);
    if (!written.ok())
        return -1;
    link_put_byte(written.value == 1 ? 1 : 0); // 0 when the disk is full
    return 0;
}

int16_t cmd_seek(DriveSlot&, int16_t dos_handle)
{
    link_put_byte(CommandCode::seek);
    uint8_t origin = link_get_byte_value();
    uint32_t value = link_get_long24();
    int64_t offset = 0;
    if (!seek_offset(origin, value, offset))
        return -1;
    DosResult<uint64_t> moved = handle_seek(dos_handle, origin, offset);
    if (!moved.ok())
        return -1;
    link_put_byte(CommandCode::seek);
    link_put_long24(moved.value);
    return 0;
}

int16_t cmd_info(DriveSlot& slot, HandleRecord& record)
{
    link_put_byte(CommandCode::info);
    uint8_t sub_function = link_get_byte_value();

    if (sub_function == info_of_handle) {
        // Positions are exact past 4 GiB, so the move back lands where the
        // handle stood; only the wire clamps them.
        DosResult<uint64_t> position = handle_seek(record.dos_handle, SeekOrigin::current, 0);
        if (!position.ok())
            return -1;
        DosResult<uint64_t> length = handle_seek(record.dos_handle, SeekOrigin::end, 0);
        if (!length.ok())
            return -1;
        if (!handle_seek(record.dos_handle, SeekOrigin::start, static_cast<int64_t>(position.value)).ok())
            return -1;
        link_put_byte(CommandCode::info);
        link_put_byte(static_cast<uint8_t>(record.access_mode & 0xFF));
        link_put_long24(position.value);
        link_put_long24(length.value);
        return 0;
    }

    if (sub_function == info_of_name) {
        // The name as the snapshot lists it; needs no open handle.
        int16_t found = find_forward(slot, 0, record.file_name, SkipHidden::no);
        if (found < 0)
            return -1;
        const DirEntry& entry = slot.entries[found];
        link_put_byte(CommandCode::info);
        for (size_t i = 0; i < packed_name_size; ++i)
            link_put_byte(static_cast<uint8_t>(entry.name[i]));
        link_put_byte(entry.attr);
        return 0;
    }
    return -1;
}

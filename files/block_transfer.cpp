// Block transfer: whole runs of file data in checksummed blocks, one block
// in flight, each answered before the next goes.

#include "files/commands.h"
#include "files/handle_io.h"
#include "platform/console/console.h"
#include "protocol/wire.h"
#include "protocol/link.h"

namespace {
constexpr size_t write_buffer_size = 256;

void progress_mark(char mark)
{
    if (!marks_off)
        console_put(mark);
}
} // namespace

int16_t cmd_read(DriveSlot&, int16_t dos_handle, uint8_t code)
{
    link_put_byte(code);
    link_get_byte_value(); // a byte the client sends and nothing uses
    uint32_t remaining = link_get_long24();

    uint8_t block[BlockFormat::read_block_limit];
    while (remaining > 0) {
        uint16_t wanted = remaining < uint16_t{BlockFormat::read_block_limit} ? static_cast<uint16_t>(remaining) : uint16_t{BlockFormat::read_block_limit};
        DosResult<uint16_t> got = handle_read(dos_handle, block, wanted);
        if (!got.ok())
            return -1;
        if (got.value == 0)
            break; // the end of the file
        link_put_byte(static_cast<uint8_t>(got.value));
        for (uint16_t i = 0; i < got.value; ++i)
            link_put_byte(block[i]);
        link_put_byte(block_checksum(block, got.value));

        uint8_t answer = link_get_byte_value();
        if (answer == BlockFormat::block_refused) {
            progress_mark('x');
            return -1; // the client stops; the position stays after the block
        }
        if (answer != BlockFormat::block_accepted)
            return -1;
        progress_mark('.');
        remaining -= got.value;
    }
    link_put_byte(BlockFormat::end_of_read);
    return 0;
}

int16_t cmd_write(DriveSlot&, int16_t dos_handle)
{
    link_put_byte(CommandCode::write);
    uint8_t block[write_buffer_size];
    for (;;) {
        uint8_t length = link_get_byte_value();
        if (length >= BlockFormat::first_abort_length)
            return -1; // an abort: nothing more is read for this request
        link_expect(static_cast<uint16_t>(length + 1)); // the data and the checksum
        // Once the server begins to quit, bytes that have not arrived read as
        // FFh: a block whose bytes came in while quitting may be cut short, so
        // it is never written, and the rest of it is not waited for. The
        // client gets the error byte in place of the answer.
        for (uint8_t i = 0; i < length; ++i) {
            if (quit_flag)
                return -1;
            block[i] = link_get_byte_value();
        }
        uint8_t checksum = link_get_byte_value();
        if (length == 0)
            return 0; // the end; its checksum byte means nothing and gets no answer
        // A block whose line went away while it came may be finished by the
        // next connection's bytes: it is never written either.
        if (quit_flag || link_request_interrupted())
            return -1;

        if (checksum != block_checksum(block, length)) {
            progress_mark('x');
            link_put_byte(BlockFormat::block_refused); // dropped; the client may send it again
            continue;
        }
        DosResult<uint16_t> written = handle_write(dos_handle, block, length);
        if (!written.ok() || written.value < length)
            return -1; // what DOS wrote of it stays in the file
        progress_mark('.');
        link_put_byte(BlockFormat::block_accepted);
    }
}

// Block transfer: whole runs of file data in checksummed blocks, one block
// in flight, each answered before the next goes.

#include "files/commands.h"
#include "files/handle_io.h"
#include "platform/host/console.h"
#include "protocol/command_codes.h"
#include "protocol/link.h"

namespace {

constexpr uint16_t read_block_size = 128;
constexpr uint8_t first_abort_length = 240; // a length byte of 240 or more ends a write
constexpr size_t write_buffer_size = 256;

constexpr uint8_t answer_go_on = 0x20;
constexpr uint8_t answer_refused = 0x21;
constexpr uint8_t end_of_transfer = 0x00;


uint8_t checksum_of(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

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

    uint8_t block[read_block_size];
    while (remaining > 0) {
        uint16_t wanted = remaining < read_block_size ? static_cast<uint16_t>(remaining) : read_block_size;
        DosResult<uint16_t> got = handle_read(dos_handle, block, wanted);
        if (!got.ok())
            return -1;
        if (got.value == 0)
            break; // the end of the file
        link_put_byte(static_cast<uint8_t>(got.value));
        for (uint16_t i = 0; i < got.value; ++i)
            link_put_byte(block[i]);
        link_put_byte(checksum_of(block, got.value));

        uint8_t answer = link_get_byte_value();
        if (answer == answer_refused) {
            progress_mark('x');
            return -1; // the client stops; the position stays after the block
        }
        if (answer != answer_go_on)
            return -1;
        progress_mark('.');
        remaining -= got.value;
    }
    link_put_byte(end_of_transfer);
    return 0;
}

int16_t cmd_write(DriveSlot&, int16_t dos_handle)
{
    link_put_byte(CommandCode::write);
    uint8_t block[write_buffer_size];
    for (;;) {
        uint8_t length = link_get_byte_value();
        if (length >= first_abort_length)
            return -1; // an abort: nothing more is read for this request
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

        if (checksum != checksum_of(block, length)) {
            progress_mark('x');
            link_put_byte(answer_refused); // dropped; the client may send it again
            continue;
        }
        DosResult<uint16_t> written = handle_write(dos_handle, block, length);
        if (!written.ok() || written.value < length)
            return -1; // what DOS wrote of it stays in the file
        progress_mark('.');
        link_put_byte(answer_go_on);
    }
}

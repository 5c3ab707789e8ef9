#pragma once
// The names of the request protocol's bytes, one set for the server's
// request loop and handlers and for the client side: the command codes (the
// first byte of a request, and of every answer to an accepted one), the
// find modes, the open modes, and the checksummed blocks of a read or a
// write. The attribute byte of an entry is DOS's own (DosAttribute).

#include "platform/dos/dos.h"

#include <cstddef>
#include <cstdint>

namespace CommandCode {
// Handle commands: the second byte is a handle number, 0 to 15.
constexpr uint8_t create = 0x20;
constexpr uint8_t open = 0x21;
constexpr uint8_t close = 0x22;
constexpr uint8_t read = 0x23;
constexpr uint8_t write = 0x24;
constexpr uint8_t get_byte = 0x25;
constexpr uint8_t put_byte = 0x26;
constexpr uint8_t read_second_form = 0x27;
constexpr uint8_t peek_byte = 0x28;
constexpr uint8_t seek = 0x29;
constexpr uint8_t info = 0x2A;
// Drive commands: the second byte is a drive index, 0 to 2.
constexpr uint8_t entry_info = 0x2B;
constexpr uint8_t find = 0x2C;
constexpr uint8_t rename = 0x2D;
constexpr uint8_t remove = 0x2E;
constexpr uint8_t free_space = 0x2F;
constexpr uint8_t change_dir = 0x3F;
} // namespace CommandCode

// A name on the wire: 8 + 3 bytes, each part left-aligned and padded with
// spaces, no dot, no terminator. "." and ".." are one or two dots followed
// by spaces. In a search pattern "?" matches any byte.
constexpr size_t packed_name_size = 11;

// Find modes: bit 0 backwards, bit 7 hidden entries too.
namespace FindMode {
constexpr uint8_t forward = 0x00;
constexpr uint8_t backward = 0x01;
constexpr uint8_t forward_all = 0x80;
constexpr uint8_t backward_all = 0x81;
} // namespace FindMode

// Open modes (the two low bits of the mode byte).
namespace OpenMode {
constexpr uint8_t read = 1;
constexpr uint8_t write = 2;
constexpr uint8_t read_write = 3;
} // namespace OpenMode

// The checksummed blocks of a read or a write: their sizes, the answers to
// them and their checksum.
namespace BlockFormat {
constexpr size_t read_block_limit = 128;  // data bytes of a block towards the client
constexpr size_t write_block_limit = 239; // data bytes of a block towards the server
constexpr uint8_t first_abort_length = 240; // a write length byte of 240 or more ends the write
constexpr uint8_t block_accepted = 0x20;  // the block went through: go on
constexpr uint8_t block_refused = 0x21;   // a wrong checksum (write) or a stop (read)
constexpr uint8_t end_of_read = 0x00;
} // namespace BlockFormat

// The sum of the block's data bytes modulo 256; the length byte is not in it.
inline uint8_t block_checksum(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

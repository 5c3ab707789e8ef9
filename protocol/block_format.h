#pragma once
// The checksummed blocks of a read or a write: their sizes, the answers to
// them and their checksum. The server's transfer handlers and the client
// side share this one description of the wire.

#include <cstddef>
#include <cstdint>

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

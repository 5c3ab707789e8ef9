#pragma once
// The DOS services on a client handle's dos_handle. A closed handle (-1)
// fails without reaching DOS, as an invalid handle does there.

#include "platform/dos/dos.h"

#include <cstdint>

inline DosResult<uint16_t> handle_read(int16_t dos_handle, void* buffer, uint16_t count)
{
    if (dos_handle < 0)
        return {DosError::invalid_handle, 0};
    return dos_read(static_cast<uint16_t>(dos_handle), buffer, count);
}

inline DosResult<uint16_t> handle_write(int16_t dos_handle, const void* buffer, uint16_t count)
{
    if (dos_handle < 0)
        return {DosError::invalid_handle, 0};
    return dos_write(static_cast<uint16_t>(dos_handle), buffer, count);
}

inline DosResult<uint64_t> handle_seek(int16_t dos_handle, uint8_t origin, int64_t offset)
{
    if (dos_handle < 0)
        return {DosError::invalid_handle, 0};
    return dos_move_file_pointer(static_cast<uint16_t>(dos_handle), origin, offset);
}

inline DosError handle_close(int16_t dos_handle)
{
    if (dos_handle < 0)
        return DosError::invalid_handle;
    return dos_close(static_cast<uint16_t>(dos_handle));
}

namespace SeekOrigin {
constexpr uint8_t start = 0;
constexpr uint8_t current = 1;
constexpr uint8_t end = 2;
} // namespace SeekOrigin

#pragma once
// The client's 16 file handles.

#include "protocol/wire.h"

#include <cstdint>

struct HandleRecord {
    int16_t dos_handle = -1;  // -1 while the client handle is closed
    uint16_t drive_index = 0; // the drive it was created or opened on
    uint16_t access_mode = 0; // 1 read, 2 write, 3 both
    uint8_t file_name[packed_name_size] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

constexpr size_t handle_count = 16;

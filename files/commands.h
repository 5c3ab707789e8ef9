#pragma once
// The command handlers. Each exchanges the rest of its request through the
// link primitives, sends its own success reply and answers 0, or answers -1,
// on which the request loop prints the failure line and sends the error byte.

#include "files/drive_table.h"
#include "protocol/handle_table.h"

#include <cstdint>

int16_t cmd_create(DriveSlot& slot, uint8_t mode_byte, HandleRecord& record);
int16_t cmd_open(DriveSlot& slot, uint8_t mode_byte, HandleRecord& record);
int16_t cmd_close(DriveSlot& slot, HandleRecord& record);

int16_t cmd_read(DriveSlot& slot, int16_t dos_handle, uint8_t code);
int16_t cmd_write(DriveSlot& slot, int16_t dos_handle);

int16_t cmd_get_byte(DriveSlot& slot, int16_t dos_handle, uint8_t code);
int16_t cmd_put_byte(DriveSlot& slot, int16_t dos_handle);
int16_t cmd_seek(DriveSlot& slot, int16_t dos_handle);
int16_t cmd_info(DriveSlot& slot, HandleRecord& record);

int16_t cmd_entry_info(DriveSlot& slot);
int16_t cmd_find(DriveSlot& slot);
int16_t cmd_rename(DriveSlot& slot);
int16_t cmd_delete(DriveSlot& slot);
int16_t cmd_free_space(DriveSlot& slot);
int16_t cmd_change_dir(DriveSlot& slot);

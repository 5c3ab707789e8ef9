#include "files/commands.h"

// FIXME: the directory commands are not built yet; they fail.
int16_t cmd_entry_info(DriveSlot&) { return -1; }
int16_t cmd_find(DriveSlot&) { return -1; }
int16_t cmd_rename(DriveSlot&) { return -1; }
int16_t cmd_delete(DriveSlot&) { return -1; }
int16_t cmd_free_space(DriveSlot&) { return -1; }
int16_t cmd_change_dir(DriveSlot&) { return -1; }

#include "files/commands.h"

// FIXME: byte access, seek and handle information are not built yet; they fail.
int16_t cmd_get_byte(DriveSlot&, int16_t, uint8_t) { return -1; }
int16_t cmd_put_byte(DriveSlot&, int16_t) { return -1; }
int16_t cmd_seek(DriveSlot&, int16_t) { return -1; }
int16_t cmd_info(DriveSlot&, HandleRecord&) { return -1; }

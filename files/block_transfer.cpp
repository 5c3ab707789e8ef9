#include "files/commands.h"

// FIXME: block transfer is not built yet; it fails.
int16_t cmd_read(DriveSlot&, int16_t, uint8_t) { return -1; }
int16_t cmd_write(DriveSlot&, int16_t) { return -1; }

#include "files/commands.h"

// FIXME: create, open and close are not built yet; they fail.
int16_t cmd_create(DriveSlot&, uint8_t, HandleRecord&) { return -1; }
int16_t cmd_open(DriveSlot&, uint8_t, HandleRecord&) { return -1; }
int16_t cmd_close(DriveSlot&, HandleRecord&) { return -1; }

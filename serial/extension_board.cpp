#include "serial/extension_board.h"

// FIXME: the extension board's channels are not built yet; every operation
// refuses.
int16_t ext_open(uint16_t, const LinkConfig&, uint8_t) { return -1; }
int16_t ext_set_format(uint16_t, int16_t, uint8_t) { return -1; }
int16_t ext_close(uint16_t) { return -1; }
int16_t ext_getc(uint16_t) { return -1; }
int16_t ext_putc(uint16_t, uint8_t) { return -1; }
uint16_t ext_rx_count(uint16_t) { return 0; }
uint16_t ext_tx_count(uint16_t) { return 0; }
uint16_t ext_status(uint16_t) { return 0; }
void ext_send_break(uint16_t) {}
void ext_reset_error(uint16_t) {}
int16_t ext_break_seen(uint16_t) { return 0; }

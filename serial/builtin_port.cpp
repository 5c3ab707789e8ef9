#include "serial/builtin_port.h"

// FIXME: the register-level driver is not built yet; open refuses.
void sio_wait_port() {}
int32_t sio_divisor(int16_t, IndexComparison) { return -1; }
int16_t sio_port_init(const LinkConfig&, uint8_t) { return -1; }
int16_t sio_port_reprogram(int16_t, uint8_t) { return -1; }
int16_t sio_port_close() { return 0; }
void sio_isr() {}
uint16_t sio_port_status() { return 0; }
void sio_port_send_break() {}
void sio_port_reset_error() {}

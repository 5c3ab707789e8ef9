#pragma once
// Channels 1 and 2: the two serial channels of an RS-232C extension board,
// addressed here by extension channel index i = channel - 1.

#include "serial/byte_ring.h"
#include "serial/link_config.h"
#include "platform/pc98/port_access.h"

#include <cstdint>

int16_t ext_open(uint16_t index, const LinkConfig& config, uint8_t flow_lines);
int16_t ext_set_format(uint16_t index, int16_t speed_index, uint8_t mode_byte);
int16_t ext_close(uint16_t index);
int16_t ext_getc(uint16_t index);
int16_t ext_putc(uint16_t index, uint8_t byte);
uint16_t ext_rx_count(uint16_t index);
uint16_t ext_tx_count(uint16_t index);
uint16_t ext_status(uint16_t index);
void ext_send_break(uint16_t index);
void ext_reset_error(uint16_t index);
int16_t ext_break_seen(uint16_t index);

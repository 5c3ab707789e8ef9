/*
 * Supplies the default open record, whose two ring areas exist once, so two channels opened with
 * it together would share them.
 */
#include "serial/link_config.h"

namespace {
uint8_t default_tx_storage[default_ring_size];
uint8_t default_rx_storage[default_ring_size];
} // namespace

LinkConfig default_link_config = {
    .speed_index = default_speed_index,
    .tx_buffer = default_tx_storage,
    .rx_buffer = default_rx_storage,
    .tx_size = default_ring_size,
    .rx_size = default_ring_size,
    .mode_byte = default_mode_byte,
    .board_byte = 0,
    .flow_byte = 0,
    .irq_select = 0,
};

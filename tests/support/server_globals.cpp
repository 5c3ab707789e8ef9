/*
 * Puts the server's globals back to their starting values and, for ring tests, lays channel 0's
 * rings over the object's own vectors.
 */
#include "support/server_globals.h"

#include "files/drive_table.h"
#include "platform/pc98/pc98_registers.h"
#include "protocol/link.h"
#include "serial/port_state.h"

namespace test_support {

void reset_server_globals()
{
    quit_flag = 0;
    marks_off = 0;
    max_files = snapshot_capacity;
    find_attribute = 0x33;
    port_state = PortState{};
    next_drive_index = 0;
}

void ChannelZeroRings::start()
{
    // This comes first because it replaces port_state whole, rings and flow lines included.
    reset_server_globals();
    ring_init(port_state.rx_ring, receive_.data(), static_cast<uint16_t>(receive_.size()));
    ring_init(port_state.tx_ring, transmit_.data(), static_cast<uint16_t>(transmit_.size()));
    port_state.flow_lines = Usart8251Registers::command_rts;
}

} // namespace test_support

/*
 * Puts the server's globals back to their starting values and lays channel 0's two rings over
 * vectors that the test object owns.
 */
#include "support/server_globals.h"

#include "files/drive_table.h"
#include "files/fresh_start.h"
#include "platform/pc98/pc98_registers.h"
#include "protocol/link.h"
#include "serial/extension_board.h"
#include "serial/port_state.h"

namespace test_support {

void reset_server_globals()
{
    quit_flag = 0;
    marks_off = 0;
    max_files = default_max_files;
    find_attribute = default_find_attribute;
    port_state = PortState{};
    ext_board = ExtBoardState{};
    next_drive_index = 0;
    // Called only for its effect on the pending listings, so the answer is dropped.
    static_cast<void>(take_listings_due());
}

void ChannelZeroRings::start()
{
    // Must come first: it replaces port_state whole and would wipe the rings and flow lines set
    // below.
    reset_server_globals();
    ring_init(port_state.rx_ring, receive_.data(), static_cast<uint16_t>(receive_.size()));
    ring_init(port_state.tx_ring, transmit_.data(), static_cast<uint16_t>(transmit_.size()));
    port_state.flow_lines = Usart8251Registers::command_rts;
}

} // namespace test_support

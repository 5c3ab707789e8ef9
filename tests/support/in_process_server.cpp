/*
 * Builds a server session in layers: the virtual DOS, the machine behind the port access, its
 * line, the console capture, channel 0, and last the drive table. A step that fails sets failure_
 * and returns early, and the destructor uses the two flags to undo only what was reached, in
 * reverse.
 */
#include "support/in_process_server.h"

#include "control/command_line.h"
#include "platform/console/console.h"
#include "protocol/link.h"
#include "serial/channel.h"
#include "serial/link_config.h"
#include "serial/port_state.h"

#include <cstring>

namespace test_support {

InProcessServer::InProcessServer(const VirtualDosSettings& settings, LineEnd* line) : dos_(settings)
{
    if (dos_.start() != DosError::none) {
        failure_ = "the virtual DOS does not start";
        return;
    }
    dos_install(&dos_);
    // Set only once the DOS has started; while it is false the destructor has nothing to undo.
    dos_installed_ = true;
    port_access_install(&machine_);
    machine_.attach_line(Pc98Machine::builtin_usart, line ? line : &line_.machine_end());
    console_capture(&console_);
    channel_open_ = sio_open(0, default_link_config) == 0;
    if (!channel_open_) {
        failure_ = "channel 0 does not open";
        return;
    }
    slots_ = std::make_unique<DriveSlot[]>(drive_count);
    char start[drive_path_capacity];
    dos_current_path(start);
    for (size_t drive = 0; drive < drive_count; ++drive)
        std::memcpy(slots_[drive].path, start, sizeof start);
}

InProcessServer::~InProcessServer()
{
    if (!dos_installed_)
        return;
    // The table and the channel go first, while the DOS and the machine are still installed.
    slots_.reset();
    if (channel_open_)
        static_cast<void>(sio_close(0)); // an open channel always closes; the fuzzer has no test to fail
    console_capture(nullptr);
    machine_.detach_lines();
    port_access_install(nullptr);
    dos_install(nullptr);
}

void InProcessServer::parse_command_line(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The null ends argv but is not counted: three arguments give argc 3 and four pointers. They
    // point into the by-value vector, so they hold only until this returns.
    argv.push_back(nullptr);
    ::parse_command_line(static_cast<int>(arguments.size()), argv.data());
}

bool InProcessServer::protect_drives(const std::vector<size_t>& slots)
{
    std::vector<std::string> directories;
    // Each slot must be a valid index into drive_slots, the server's table, which is read here
    // instead of slots_.
    for (size_t slot : slots)
        directories.push_back(drive_slots[slot]->path);
    return dos_.protect(directories) == DosError::none;
}

bool InProcessServer::on_its_way()
{
    const Usart8251& usart = machine_.usart(Pc98Machine::builtin_usart);
    // unread() also counts bytes held back behind a client's end.
    return line_.unread() != 0 || machine_.staged_bytes(Pc98Machine::builtin_usart) != 0 || usart.rxrdy() ||
           usart.transmit_pending() || ring_count(port_state.rx_ring) != 0 || ring_count(port_state.tx_ring) != 0 ||
           line_.machine_end().output_pending();
}

} // namespace test_support

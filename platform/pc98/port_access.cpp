/*
 * Keeps one program-wide pointer to the installed port layer and sends each free function through
 * it, so that drivers need no object of their own. A layer must be installed before the first
 * forwarded call; installing another replaces it for all callers at once.
 */
#include "platform/pc98/port_access.h"

#include <cassert>

namespace {
PortAccess* installed_ports = nullptr;
}

void port_access_install(PortAccess* ports) { installed_ports = ports; }

PortAccess& port_access()
{
    assert(installed_ports && "no port layer installed");
    return *installed_ports;
}

uint8_t port_in(uint16_t port) { return port_access().in(port); }
void port_out(uint16_t port, uint8_t value) { port_access().out(port, value); }
void interrupts_off() { port_access().interrupts_off(); }
void interrupts_on() { port_access().interrupts_on(); }
uint16_t bios_word_0500() { return port_access().bios_word_0500(); }
InterruptHandler get_vector(uint8_t vector) { return port_access().get_vector(vector); }
void set_vector(uint8_t vector, InterruptHandler handler) { port_access().set_vector(vector, handler); }
void expect_received(uint16_t data_port, uint16_t count) { port_access().expect_received(data_port, count); }

#pragma once
// The PC-9801's processor facilities as the serial driver sees them: port
// input and output, interrupts off and on, the BIOS work-area word at
// 0000:0500 and the interrupt vector table (DOS services 35h and 25h), and
// one hint for the emulator (expect_received).
//
// The functions forward to the installed PortAccess: the emulated
// Pc98Machine when the server runs, a recording double in tests. Nothing in
// serial/ touches hardware any other way.

#include <cstdint>

// A routine run as a hardware interrupt handler: no arguments, no result.
using InterruptHandler = void (*)();

class PortAccess {
public:
    virtual ~PortAccess() = default;

    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual void interrupts_off() = 0;
    virtual void interrupts_on() = 0;
    virtual uint16_t bios_word_0500() = 0;
    virtual InterruptHandler get_vector(uint8_t vector) = 0;
    virtual void set_vector(uint8_t vector, InterruptHandler handler) = 0;
    // The program is about to wait for `count` more bytes from the USART
    // whose data port this is, and does nothing else until they have come.
    // A real machine has no such thing; an emulator may let its host line
    // gather them before it wakes. It holds for the next wait only.
    virtual void expect_received(uint16_t /*data_port*/, uint16_t /*count*/) {}
};

// Installs the port layer that the functions below reach; the caller keeps it alive.
void port_access_install(PortAccess* ports);
PortAccess& port_access();

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
void interrupts_off();
void interrupts_on();
uint16_t bios_word_0500();
InterruptHandler get_vector(uint8_t vector);
void set_vector(uint8_t vector, InterruptHandler handler);
void expect_received(uint16_t data_port, uint16_t count);

#pragma once
// Intel 8255A programmable peripheral interface: ports A, B and C at
// offsets 0-2, the control register at offset 3.
//
// A control byte with bit 7 set is a mode set: it chooses input or output
// for port A, port B and each half of port C, and clears the output
// latches. With bit 7 clear it sets or resets one bit of port C (bits 3-1
// the bit, bit 0 the value), which is how the PC-9801 turns single
// interrupt enables on without touching the others. Input ports are read
// through the board's `read_port_a` and `read_port_b`; every write of port
// C's latch is reported through `port_c_written`.
//
// Assumption: modes 1 and 2 (strobed ports) behave as mode 0 here; no
// device of the machine uses handshakes on the 8255.

#include "platform/pc98/pc98_registers.h"

#include <cstdint>
#include <functional>

class Ppi8255 : public Ppi8255Registers {
public:
    struct Lines {
        std::function<uint8_t()> read_port_a;
        std::function<uint8_t()> read_port_b;
        std::function<void(uint8_t)> port_c_written;
    };

    explicit Ppi8255(Lines lines = {});

    // After reset every port is an input in mode 0 (mode byte 9Bh) and the
    // output latches are clear.
    void reset();

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // Read without changing anything.
    uint8_t port_c_latch() const { return latch_c_; }
    uint8_t mode() const { return mode_byte_; }

private:
    void write_port_c(uint8_t value);

    Lines lines_;
    uint8_t mode_byte_ = 0x9B;
    uint8_t latch_a_ = 0;
    uint8_t latch_b_ = 0;
    uint8_t latch_c_ = 0;
};

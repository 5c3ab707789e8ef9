#pragma once
// Intel 8259A programmable interrupt controller, in 8086 mode.
//
// Offset 0 (A0 low) takes ICW1 (bit 4 set), OCW2 and OCW3, and reads the
// request or in-service register as OCW3 chose; offset 1 (A0 high) takes
// ICW2 to ICW4 while the chip is being initialised and the mask (OCW1)
// afterwards, and reads the mask. Initialisation is an explicit sequence:
// ICW1, ICW2, then ICW3 when cascaded, then ICW4 when ICW1 asked for it.
//
// Requests come in on eight lines (set_input). The INT output is reported
// through `int_changed` and read with interrupt_requested(); the board
// answers it with acknowledge(), which puts the request in service and
// tells which line it was, and asks vector_for() for the vector. A slave
// is wired by the board: its INT drives one of the master's lines, and a
// master's acknowledge of that line goes on to the slave.
//
// Priority is fully nested (IR0 highest unless rotated). In special fully
// nested mode (ICW4 bit 4, used by a master) a line that carries a slave
// is let through again while it is in service, so that the slave's own
// priorities work; that is why a slave's handler ends the master's
// interrupt only when the slave has nothing else in service.

#include "platform/pc98/pc98_registers.h"

#include <cstdint>
#include <functional>

class Pic8259 : public Pic8259Registers {
public:
    // The SP/EN pin, strapped on the board.
    enum class CascadeRole : uint8_t { master, slave };
    // What the next write to offset 1 is taken as.
    enum class Expecting : uint8_t { icw1, icw2, icw3, icw4, operation };

    struct Lines {
        std::function<void(bool)> int_changed;
    };

    explicit Pic8259(CascadeRole role, Lines lines = {});

    // Assumption: before its first ICW1 the chip requests no interrupt.
    void reset();

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // An IR input. In edge-triggered mode a rising edge sets the request;
    // Assumption: a line that falls before its request is acknowledged
    // withdraws it (the chip would answer a default IR7 instead, which no
    // device here relies on).
    void set_input(unsigned line, bool level);

    // INTA: puts the highest request that may go through in service and
    // answers its line; 7 without a change when none may (the chip's
    // default for a request that went away).
    unsigned acknowledge();

    bool interrupt_requested() const { return int_output_; }
    uint8_t vector_for(unsigned line) const { return static_cast<uint8_t>((icw2_ & 0xF8) | (line & 7)); }
    bool has_slave_on(unsigned line) const;

    // Read without changing anything.
    uint8_t request_register() const { return irr_; }
    uint8_t in_service_register() const { return isr_; }
    uint8_t mask_register() const { return imr_; }
    Expecting expecting() const { return next_write_; }

private:
    int line_to_serve() const;
    int lowest_ranked(uint8_t lines) const;
    int highest_in_service() const;
    void write_ocw2(uint8_t value);
    void write_ocw3(uint8_t value);
    void write_icw1(uint8_t value);
    void update_int();

    CascadeRole role_;
    Lines lines_;
    Expecting next_write_ = Expecting::icw1;
    uint8_t icw1_ = 0, icw2_ = 0, icw3_ = 0, icw4_ = 0;
    uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
    uint8_t inputs_ = 0;
    uint8_t lowest_priority_ = 7;
    bool special_mask_ = false;
    bool read_isr_ = false;
    bool poll_next_read_ = false;
    bool rotate_in_auto_eoi_ = false;
    bool int_output_ = false;
};

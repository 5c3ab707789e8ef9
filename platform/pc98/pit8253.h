#pragma once
// Intel 8253 programmable interval timer: three counters at offsets 0-2
// and the control word register at offset 3 (A1 A0 = 11).
//
// A control word selects a counter, how its count is written and read
// (low byte, high byte, or low then high), its mode and binary or BCD
// counting. The counter's count is taken once it is written whole; the
// board is told through `count_loaded` (on the PC-9801 the output of
// counter 2 clocks the built-in USART, so its count sets the line speed).
//
// Assumption: the counters do not count down here, since nothing of the
// machine depends on their time; a read answers the count as loaded, or
// the value latched by a counter latch command.

#include "platform/pc98/pc98_registers.h"

#include <cstdint>
#include <functional>

class Pit8253 : public Pit8253Registers {
public:
    struct Lines {
        // A counter took a new count (1 to 65536; 1 to 10000 when BCD).
        std::function<void(unsigned counter, uint32_t count)> count_loaded;
    };

    explicit Pit8253(Lines lines = {});

    // Assumption: after reset every counter is in mode 0, binary, low then
    // high, with no count loaded (the datasheet leaves them undefined).
    void reset();

    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // Read without changing anything.
    uint32_t count(unsigned counter) const;
    bool count_loaded(unsigned counter) const { return counters_[counter % 3].loaded; }
    uint8_t mode(unsigned counter) const { return (counters_[counter % 3].control & control_mode) >> 1; }
    bool bcd(unsigned counter) const { return counters_[counter % 3].control & control_bcd; }

private:
    struct Counter {
        uint8_t control = read_load_low_then_high;
        uint16_t count_register = 0;
        bool loaded = false;
        bool low_byte_written = false; // low then high: the high byte comes next
        uint8_t pending_low = 0;
        uint16_t latched = 0;
        bool latch_valid = false;
        bool low_byte_read = false;    // low then high: the high byte is read next
    };

    void write_control(uint8_t value);
    void write_count(Counter& counter, unsigned index, uint8_t value);
    void load(Counter& counter, unsigned index, uint16_t value);

    Lines lines_;
    Counter counters_[3];
};

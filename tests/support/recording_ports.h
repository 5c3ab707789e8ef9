#pragma once
// A port layer for tests: it records every port access in order and answers
// port reads from values the test sets. It models no chip.

#include "platform/pc98/port_access.h"
#include "platform/pc98/port_access_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class RecordingPorts final : public PortAccess {
public:
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void interrupts_off() override { switch_interrupts(false); }
    void interrupts_on() override { switch_interrupts(true); }
    uint16_t bios_word_0500() override { return bios_word; }
    InterruptHandler get_vector(uint8_t vector) override { return vectors[vector]; }
    void set_vector(uint8_t vector, InterruptHandler handler) override { vectors[vector] = handler; }

    // What a read of `port` answers from now on (0 until set). A write does
    // not change it: the port is no latch.
    void set_input(uint16_t port, uint8_t value) { inputs[port] = value; }
    // Answers reads of `port` from `values` in turn, then from set_input's value.
    void queue_inputs(uint16_t port, std::vector<uint8_t> values);

    // Where the interrupts were switched: after how many port accesses, and to what.
    struct InterruptSwitch {
        size_t after_records;
        bool enabled;

        bool operator==(const InterruptSwitch&) const = default;
    };

    std::vector<PortAccessRecord> records;
    std::vector<InterruptSwitch> interrupt_switches;
    std::array<InterruptHandler, 256> vectors{};
    uint16_t bios_word = 0;
    bool interrupts_enabled = true;

private:
    void switch_interrupts(bool enabled)
    {
        interrupts_enabled = enabled;
        interrupt_switches.push_back({records.size(), enabled});
    }

    std::map<uint16_t, uint8_t> inputs;
    std::map<uint16_t, std::vector<uint8_t>> queued;
};

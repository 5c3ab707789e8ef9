/*
 * Answers reads from per-port queues, then from fixed values, and logs reads and writes in one
 * list.
 */
#include "support/recording_ports.h"

uint8_t RecordingPorts::in(uint16_t port)
{
    uint8_t value = inputs[port];
    auto queue = queued.find(port);
    if (queue != queued.end() && !queue->second.empty()) {
        // With 1 and 2 queued over a set value of 9, reads give 1, 2, 9, 9.
        value = queue->second.front();
        queue->second.erase(queue->second.begin());
    }
    records.push_back({PortDirection::in, port, value});
    return value;
}

void RecordingPorts::out(uint16_t port, uint8_t value) { records.push_back({PortDirection::out, port, value}); }

void RecordingPorts::queue_inputs(uint16_t port, std::vector<uint8_t> values)
{
    auto& queue = queued[port];
    queue.insert(queue.end(), values.begin(), values.end());
}

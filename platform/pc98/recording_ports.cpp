/*
 * Answers port reads from prepared values and logs reads and writes together in call order, so
 * that a whole exchange can be compared afterwards.
 */
#include "platform/pc98/recording_ports.h"

#include <cstdio>
#include <ostream>

std::ostream& operator<<(std::ostream& stream, const PortAccessRecord& record)
{
    char text[24];
    std::snprintf(text, sizeof text, "%s %04Xh %02Xh", record.direction == PortDirection::in ? "in" : "out",
                  unsigned{record.port}, unsigned{record.value});
    return stream << text;
}

uint8_t RecordingPorts::in(uint16_t port)
{
    uint8_t value = inputs[port];
    auto queue = queued.find(port);
    if (queue != queued.end() && !queue->second.empty()) {
        // Queued values go first, one per read; once the queue is empty, reads fall back to the
        // standing value in `inputs`.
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
    // Repeated calls for a port extend its queue.
    queue.insert(queue.end(), values.begin(), values.end());
}

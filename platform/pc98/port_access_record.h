#pragma once
// One port access as the machine's recorder keeps it: direction, port and
// value, so that tests compare the exact sequences a driver makes.

#include <cstdint>
#include <iosfwd>

enum class PortDirection : uint8_t { in, out };

struct PortAccessRecord {
    PortDirection direction;
    uint16_t port;
    uint8_t value;

    bool operator==(const PortAccessRecord&) const = default;
};

// Writes a record as "out 0032h 4Eh", so that a failed comparison reads well.
std::ostream& operator<<(std::ostream& stream, const PortAccessRecord& record);

#pragma once
// Bytes taken from channel 0's receive ring on the emulated machine, for
// the tests that wire it to a real host line.

#include "platform/host/idle_wait.h"
#include "serial/channel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// Takes `count` bytes from the ring, letting the idle wait run whenever
// the ring is empty; fewer once `rounds` waits of 100 ms have passed.
inline std::vector<uint8_t> receive_from_channel(size_t count, int rounds)
{
    std::vector<uint8_t> bytes;
    for (int round = 0; round < rounds && bytes.size() < count; ++round) {
        int byte;
        while (bytes.size() < count && (byte = sio_getc(0)) >= 0)
            bytes.push_back(static_cast<uint8_t>(byte));
        if (bytes.size() < count)
            idle_wait(-1, 100);
    }
    return bytes;
}

} // namespace test_support

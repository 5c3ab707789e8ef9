#pragma once
// How a serial line paces its data, on every host's serial line end.

#include <cstdint>

enum class FlowControl : uint8_t {
    none,    // a cable without handshake lines: RTS follows the chip
    rts_cts, // the host drives RTS from its own buffer and waits for CTS
};

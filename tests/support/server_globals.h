#pragma once
// The server's globals as a fresh process has them, for tests that run
// pieces of the server one after another in one process.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// The quit flag, the marks, max files, the find attribute, the port and
// extension board state, the next drive and a fresh start's due listings,
// as a fresh process has them (the settings from the product's defaults).
void reset_server_globals();

// Channel 0 as the driver leaves it once open, for tests that speak to its
// rings without the driver: the globals fresh, both rings empty over this
// storage, RTS up as the flow lines.
class ChannelZeroRings {
public:
    explicit ChannelZeroRings(size_t receive_size = 256, size_t transmit_size = 256)
        : receive_(receive_size), transmit_(transmit_size)
    {
    }
    void start();

private:
    std::vector<uint8_t> receive_;
    std::vector<uint8_t> transmit_;
};

} // namespace test_support

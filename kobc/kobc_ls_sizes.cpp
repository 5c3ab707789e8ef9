// Sizes for people.

#include "kobc/kobc_ls_sizes.h"

namespace kobc {

namespace {
uint64_t divided_up(uint64_t value, uint64_t by) { return (value + by - 1) / by; }
} // namespace

std::string human_size(uint32_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes);
    uint64_t unit = 1;
    for (char suffix : {'K', 'M', 'G'}) {
        unit *= 1024;
        uint64_t tenths = divided_up(uint64_t{bytes} * 10, unit);
        if (tenths < 100)
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + suffix;
        uint64_t whole = divided_up(bytes, unit);
        if (whole < 1024)
            return std::to_string(whole) + suffix;
    }
    return std::to_string(divided_up(bytes, unit)) + "G"; // a 32-bit size ends below 4G
}

} // namespace kobc

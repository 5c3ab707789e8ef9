#pragma once
// Sizes as ls -h writes them: bytes below 1024, else K, M or G (powers of
// 1024) with one decimal below ten and none from ten on, always rounded up,
// so a size is never shown smaller than it is: 300, 1.0K, 1.1K, 10K, 16M.

#include <cstdint>
#include <string>

namespace kobc {

std::string human_size(uint32_t bytes);

} // namespace kobc

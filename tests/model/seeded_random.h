#pragma once
// A small seeded random source (SplitMix64) whose numbers are the same on
// every machine and library, so that a seed names one run for good.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace model {

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound - 1 (bound above 0).
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    // low .. high, both included.
    int32_t between(int32_t low, int32_t high) { return low + static_cast<int32_t>(below(static_cast<uint32_t>(high - low + 1))); }
    // True `percent` times in a hundred.
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> data(count);
        for (uint8_t& value : data)
            value = byte();
        return data;
    }

    template <typename T>
    const T& pick(const std::vector<T>& items)
    {
        return items[below(static_cast<uint32_t>(items.size()))];
    }

private:
    uint64_t state_;
};

} // namespace model

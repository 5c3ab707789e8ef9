#pragma once
// The fuzz targets' inputs: bytes for the line, with FEh as the escape of
// a control byte. FEh FEh is the line byte FEh; FEh K, K any other byte,
// is the control K (what it does is the target's); a lone FEh at the end
// is a line byte.

#include <cstddef>
#include <cstdint>

constexpr uint8_t escape_byte = 0xFE;

template <typename LineByte, typename Control>
void walk_escaped_input(const uint8_t* data, size_t size, LineByte line_byte, Control control)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != escape_byte || i + 1 >= size) {
            line_byte(data[i]);
            continue;
        }
        uint8_t next = data[++i];
        if (next == escape_byte)
            line_byte(escape_byte);
        else
            control(next);
    }
}

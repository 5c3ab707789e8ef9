#pragma once
// The board map's address decode: which chip a port reaches and the offset
// on that chip's own address lines. One table of rows serves both the
// machine's reads and its writes, so the two can never disagree on where a
// port goes; what a read or a write then does is the chip's business.
//
// The fixed ports answer at their own numbers; the extension board's at its
// board byte (the high byte) and a fixed low byte. A fixed port wins where
// both would answer (a board byte of 0 puts the board among them, on low
// bytes that no fixed port uses). The lookup per access is one index into a
// table of 256 built from the rows at compile time.

#include "platform/pc98/pc98_ports.h"

#include <array>
#include <cstddef>
#include <cstdint>

enum class PortDevice : uint8_t {
    none, // nothing answers: a read sees an open bus, a write goes nowhere
    master_pic,
    slave_pic,
    usart, // unit: 0 the built-in port, 1 and 2 the board's channels
    system_ppi,
    system_port,
    timer,
    wait, // the I/O wait ports: the write itself is the wait
    board, // the board's own logic; unit: its channel
};

struct PortDecode {
    PortDevice device = PortDevice::none;
    uint8_t unit = 0;
    uint8_t offset = 0;
};

struct PortRow {
    uint16_t port; // a fixed port, or the low byte of a board port
    PortDecode decode;
};

namespace port_decode_detail {
using D = PortDevice;
namespace B = Pc98BoardPort;

inline constexpr PortRow fixed_rows[] = {
    {Pc98Port::master_pic_command, {D::master_pic, 0, 0}},
    {Pc98Port::master_pic_mask, {D::master_pic, 0, 1}},
    {Pc98Port::slave_pic_command, {D::slave_pic, 0, 0}},
    {Pc98Port::slave_pic_mask, {D::slave_pic, 0, 1}},
    {Pc98Port::usart_data, {D::usart, 0, 0}},
    {Pc98Port::usart_command, {D::usart, 0, 1}},
    {Pc98Port::system_switches, {D::system_ppi, 0, 0}},
    {Pc98Port::signal_lines, {D::system_ppi, 0, 1}},
    {Pc98Port::interrupt_enables, {D::system_ppi, 0, 2}},
    {Pc98Port::ppi_control, {D::system_ppi, 0, 3}},
    {Pc98Port::system_port, {D::system_port, 0, 0}},
    {Pc98Port::timer_counter0, {D::timer, 0, 0}},
    {Pc98Port::timer_counter1, {D::timer, 0, 1}},
    {Pc98Port::timer_counter2, {D::timer, 0, 2}},
    {Pc98Port::timer_control, {D::timer, 0, 3}},
    {Pc98Port::wait_port_fast, {D::wait, 0, 0}},
    {Pc98Port::wait_port_slow, {D::wait, 0, 0}},
};

// The board's ports by their low byte; offsets as SerialExtensionBoard
// numbers them (0 enables and switch, 1 rate, 2 control).
inline constexpr PortRow board_rows[] = {
    {B::interrupt_enables[0], {D::board, 0, 0}}, {B::interrupt_enables[1], {D::board, 1, 0}},
    {B::usart_data[0], {D::usart, 1, 0}},        {B::usart_command[0], {D::usart, 1, 1}},
    {B::usart_data[1], {D::usart, 2, 0}},        {B::usart_command[1], {D::usart, 2, 1}},
    {B::rate[0], {D::board, 0, 1}},              {B::control[0], {D::board, 0, 2}},
    {B::rate[1], {D::board, 1, 1}},              {B::control[1], {D::board, 1, 2}},
};

using ByLowByte = std::array<PortDecode, 256>;

template <size_t count>
constexpr ByLowByte by_low_byte(const PortRow (&rows)[count])
{
    ByLowByte table{};
    for (const PortRow& row : rows) {
        if (row.port <= 0xFF)
            table[row.port] = row.decode;
    }
    return table;
}

// The fixed ports above 00FFh, looked for one by one (there is one).
template <size_t count>
constexpr size_t high_count(const PortRow (&rows)[count])
{
    size_t high = 0;
    for (const PortRow& row : rows)
        high += row.port > 0xFF ? 1 : 0;
    return high;
}

template <size_t high, size_t count>
constexpr std::array<PortRow, high> high_rows(const PortRow (&rows)[count])
{
    std::array<PortRow, high> found{};
    size_t next = 0;
    for (const PortRow& row : rows) {
        if (row.port > 0xFF)
            found[next++] = row;
    }
    return found;
}

template <size_t count>
constexpr bool unique_ports(const PortRow (&rows)[count])
{
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (rows[i].port == rows[j].port)
                return false;
        }
    }
    return true;
}

constexpr bool board_clear_of_fixed_ports()
{
    for (const PortRow& board : board_rows) {
        if (board.port > 0xFF)
            return false;
        for (const PortRow& fixed : fixed_rows) {
            if ((fixed.port & 0xFF) == board.port)
                return false;
        }
    }
    return true;
}

static_assert(unique_ports(fixed_rows) && unique_ports(board_rows), "a port decodes to one place");
static_assert(board_clear_of_fixed_ports(), "a board byte of 0 must leave every fixed port where it is");

inline constexpr ByLowByte fixed_by_low_byte = by_low_byte(fixed_rows);
inline constexpr ByLowByte board_by_low_byte = by_low_byte(board_rows);
inline constexpr auto fixed_high_rows = high_rows<high_count(fixed_rows)>(fixed_rows);
} // namespace port_decode_detail

// Where `port` goes on a machine whose extension board has `board_byte`.
inline PortDecode decode_port(uint16_t port, uint8_t board_byte)
{
    using namespace port_decode_detail;
    if (port <= 0xFF) {
        if (fixed_by_low_byte[port].device != PortDevice::none)
            return fixed_by_low_byte[port];
    } else {
        for (const PortRow& row : fixed_high_rows) {
            if (row.port == port)
                return row.decode;
        }
    }
    if ((port >> 8) == board_byte)
        return board_by_low_byte[port & 0xFF];
    return {};
}

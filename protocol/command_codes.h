#pragma once
// The command codes of the request protocol: the first byte of a request,
// and the first byte of every answer to an accepted one.

#include <cstdint>

namespace CommandCode {
// Handle commands: the second byte is a handle number, 0 to 15.
constexpr uint8_t create = 0x20;
constexpr uint8_t open = 0x21;
constexpr uint8_t close = 0x22;
constexpr uint8_t read = 0x23;
constexpr uint8_t write = 0x24;
constexpr uint8_t get_byte = 0x25;
constexpr uint8_t put_byte = 0x26;
constexpr uint8_t read_second_form = 0x27;
constexpr uint8_t peek_byte = 0x28;
constexpr uint8_t seek = 0x29;
constexpr uint8_t info = 0x2A;
// Drive commands: the second byte is a drive index, 0 to 2.
constexpr uint8_t entry_info = 0x2B;
constexpr uint8_t find = 0x2C;
constexpr uint8_t rename = 0x2D;
constexpr uint8_t remove = 0x2E;
constexpr uint8_t free_space = 0x2F;
constexpr uint8_t change_dir = 0x3F;
} // namespace CommandCode

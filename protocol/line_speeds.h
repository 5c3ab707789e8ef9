#pragma once
// The line speeds the link takes, by speed index: 75 x 2^k bit/s,
// index 0 (75) to 10 (76,800). The server's -B and kobc's --speed both
// accept exactly these.

constexpr long line_speeds[] = {75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800};
static_assert(sizeof line_speeds / sizeof line_speeds[0] == 11, "speed indexes 0 to 10");

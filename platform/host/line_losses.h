#pragma once
// Counts the times a host line went away: a device or terminal that hung
// up, a TCP client that left. A request begun on one connection must never
// be finished with the bytes of the next one, so the server's code compares
// this count before it changes a file.

#include <cstdint>

uint32_t line_losses();
void count_line_loss();

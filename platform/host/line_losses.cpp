/*
 * Keeps one program-wide count that wraps to 0 after 4294967295.
 */
#include "platform/host/line_losses.h"

namespace {
uint32_t losses = 0;
}

uint32_t line_losses() { return losses; }

void count_line_loss() { ++losses; }

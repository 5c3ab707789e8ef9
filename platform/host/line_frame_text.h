#pragma once
// A line's frame as terminal programs write it, for the line events.

#include "platform/host/line_end.h"

#include <string>

// "19200 bit/s 8E1".
std::string frame_text(const LineFrame& frame);

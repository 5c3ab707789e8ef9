#pragma once
// A line's frame as terminal programs write it, and the line event of a
// frame a line could not take as asked.

#include "platform/host/line_end.h"

#include <string>

// "19200 bit/s 8E1".
std::string frame_text(const LineFrame& frame);

class FrameNotice {
public:
    // After a frame was applied to `line`: `problem` is what the line did
    // not keep, empty when it kept all. A problem is reported once, and
    // again only when it changes or after a frame was kept.
    void applied(const std::string& line, const LineFrame& frame, const std::string& problem);

private:
    std::string last_reported_;
};

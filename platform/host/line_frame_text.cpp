/*
 * Words a line's frame for people and reports a frame problem only when it differs from the last
 * one.
 */
#include "platform/host/line_frame_text.h"

#include "platform/host/line_events.h"

std::string frame_text(const LineFrame& frame)
{
    // Indexed by the enum values, so both tables must keep the order of Parity and StopBits.
    static constexpr char parity_letters[] = {'N', 'O', 'E'};
    static constexpr const char* stop_texts[] = {"1", "1.5", "2"};
    return std::to_string(frame.bits_per_second) + " bit/s " + std::to_string(frame.data_bits) +
           parity_letters[static_cast<size_t>(frame.parity)] + stop_texts[static_cast<size_t>(frame.stop_bits)];
}

void FrameNotice::applied(const std::string& line, const LineFrame& frame, const std::string& problem)
{
    if (problem == last_reported_)
        return;
    // Stored even when empty, so a kept frame lets the same problem be reported again.
    last_reported_ = problem;
    if (!problem.empty())
        line_event("%s cannot take %s as asked: %s", line.c_str(), frame_text(frame).c_str(), problem.c_str());
}

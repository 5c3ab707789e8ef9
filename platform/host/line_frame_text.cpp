#include "platform/host/line_frame_text.h"

std::string frame_text(const LineFrame& frame)
{
    static constexpr char parity_letters[] = {'N', 'O', 'E'};
    static constexpr const char* stop_texts[] = {"1", "1.5", "2"};
    return std::to_string(frame.bits_per_second) + " bit/s " + std::to_string(frame.data_bits) +
           parity_letters[static_cast<size_t>(frame.parity)] + stop_texts[static_cast<size_t>(frame.stop_bits)];
}

#include "platform/console/console_text.h"

#include "platform/host/code_page_932.h"

#include <cstdint>

void code_page_932_text_to_utf8(std::string_view bytes, std::string& pending, std::string& utf8)
{
    std::string input = pending + std::string(bytes);
    pending.clear();
    std::string character;
    for (size_t i = 0; i < input.size();) {
        auto byte = static_cast<uint8_t>(input[i]);
        if (byte < 0x80) {
            utf8.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        size_t width = code_page_932_lead_byte(byte) ? 2 : 1;
        if (i + width > input.size()) {
            pending.assign(input, i, std::string::npos); // the trail byte comes in the next piece
            return;
        }
        if (code_page_932_to_utf8(std::string_view(input).substr(i, width), character)) {
            utf8 += character;
            i += width;
        } else {
            utf8.push_back('?'); // and the byte after it read on its own, as iconv goes on
            ++i;
        }
    }
}

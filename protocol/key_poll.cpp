// The console key poll: Q, q and Ctrl-C end the server after the request in
// hand; ESC sends one error byte to the client.

#include "protocol/link.h"
#include "protocol/request_observer.h"

#include "platform/dos/dos.h"

namespace {
constexpr uint8_t key_ctrl_c = 0x03;
constexpr uint8_t key_escape = 0x1B;
} // namespace

int16_t poll_console()
{
    if (!dos_input_status())
        return quit_flag;
    switch (dos_console_input()) {
    case key_ctrl_c:
    case 'Q':
    case 'q':
        quit_flag = 1;
        break;
    case key_escape:
        link_put_byte(error_byte);
        if (RequestObserver* observer = request_observer())
            observer->escape_sent();
        break;
    default:
        break; // every other key is read and dropped
    }
    return quit_flag;
}

#include "entry/loader_send.h"

#include "platform/dos/dos.h"
#include "platform/host/loader_sender.h"
#include "platform/host/terminal.h"
#include "protocol/link.h"

bool send_loader(LineEnd& line, const std::string& line_name, LoaderToSend& loader)
{
    LoaderSender sender(line, loader.file, loader.file.size(), loader.pace_ms, loader.name, line_name);
    for (;;) {
        sender.step();
        if (sender.done())
            break;
        // Sleeps in the idle wait until a key, the line or the next byte's time.
        if (!dos_input_status())
            continue;
        uint8_t key = dos_console_input();
        if (key == key_ctrl_c || key == 'Q' || key == 'q') {
            quit_flag = 1;
            sender.abandon("the server was asked to end");
            break;
        }
    }
    return sender.sent();
}

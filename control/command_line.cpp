/*
 * Walks the arguments once, left to right, handing each option's text to its setter at once and
 * placing the other arguments in the drive slots in turn. The caller's hook runs after the walk
 * and before the snapshots, so these are built from the drives as it leaves them.
 */
#include "control/command_line.h"

#include "control/messages.h"
#include "control/serial_link.h"
#include "files/drive_table.h"
#include "platform/console/console.h"
#include "protocol/link.h"

#include <cstddef>

bool is_usage_request(int argc, const char* const* argv) { return argc == 2 && argv[1][0] != '\0' && argv[1][1] == '?'; }

void parse_command_line(int argc, char** argv, const std::function<void()>& drives_placed)
{
    size_t directories = 0;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            // A lone "-" keeps the text at its terminator, an empty string; argument + 2 would lie
            // past it.
            const char* text = argument[1] ? argument + 2 : argument + 1;
            // Clearing bit 20h folds lower case: 'b' (62h) becomes 'B' (42h).
            switch (argument[1] & ~0x20) {
            case 'A':
                set_find_attribute(text);
                break;
            case 'B':
                serial_link->set_line_speed(text);
                break;
            case 'F':
                set_max_files(text);
                break;
            case 'M':
                marks_off = 1;
                break;
            case 'P':
                serial_link->set_line_format(text);
                break;
            default:
                break; // an unknown option is skipped without a message
            }
            continue;
        }
        if (directories < drive_count)
            set_drive_dir(*drive_slots[directories], argument);
        ++directories; // a fourth directory is skipped without a message
    }
    if (drives_placed)
        drives_placed();

    for (DriveSlot* slot : drive_slots)
        snapshot_build(*slot);
    console_print("%s", Message::quit_hint);
    for (DriveSlot* slot : drive_slots)
        console_print(" %c|%s\n", 'A' + slot->index, slot->path);
}

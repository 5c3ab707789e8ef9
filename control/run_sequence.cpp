/*
 * Runs one serving session from banner to exit line. The link is made before the command line is
 * walked, because -B and -P act on it, and it is destroyed only when run_sequence returns, after
 * serve has put Ctrl-Break, disk and directory back. The usage text or a failure before the walk
 * ends the run early with status 1.
 */
#include "control/run_sequence.h"

#include "control/command_line.h"
#include "control/messages.h"
#include "files/command_table.h"
#include "files/drive_table.h"
#include "platform/dos/dos.h"
#include "platform/console/console.h"
#include "protocol/link.h"
#include "protocol/request_loop.h"

#include <cstring>

namespace {
constexpr int status_normal = 0;
constexpr int status_failed = 1;


int serve(int argc, char** argv, const char (&start_directory)[drive_path_capacity], const ServingSteps& steps)
{
    DriveSlot slots[drive_count];
    // Each drive begins at the start directory, and one the command line does not name keeps it
    // through the walk.
    for (DriveSlot& slot : slots) {
        std::memcpy(slot.path, start_directory, sizeof slot.path);
        if (slot.alloc_failed) {
            console_print("%s", Message::memory_error);
            return status_failed;
        }
    }

    uint8_t saved_ctrl_break = dos_get_ctrl_break();
    dos_set_ctrl_break(0);

    parse_command_line(argc, argv, steps.drives_placed);
    if (steps.before_serving)
        steps.before_serving();
    request_loop(file_serving());

    dos_set_ctrl_break(saved_ctrl_break);
    // Drive letter to number, in either case: 'c' (63h) becomes 'C' and then 2.
    dos_select_disk(static_cast<uint8_t>((start_directory[0] & ~0x20) - 'A'));
    // The start directory was entered at start; if it is gone there is
    // nothing better to go back to.
    static_cast<void>(dos_change_directory(start_directory));
    console_print("%s", Message::exit_line);
    return status_normal;
}
} // namespace

int run_sequence(int argc, char** argv, const LineBringUp& bring_up_line, const ServingSteps& steps)
{
    console_print("%s", Message::banner);
    if (is_usage_request(argc, argv)) {
        console_print("%s", Message::usage);
        return status_failed;
    }

    SerialLink link(bring_up_line);
    // The link's constructor has no return value; it reports a failed bring-up or open by setting
    // quit_flag.
    if (quit_flag) {
        console_print("%s", Message::port_error);
        return status_failed;
    }

    char start_directory[drive_path_capacity];
    dos_current_path(start_directory);
    return serve(argc, argv, start_directory, steps);
}

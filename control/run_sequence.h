#pragma once
// The server's run: banner and usage, the link, the drives, Ctrl-Break off,
// the command line, the request loop, and on the way out the PC put back as
// it was found. Answers the exit status: 0 after a normal run, 1 after the
// usage text, a port error or a memory error.

#include "control/serial_link.h"

// What the host does on the way to the first request.
struct ServingSteps {
    // Once the command line's directories are walked and the drives point
    // where they will serve, before their first snapshots (the host confines
    // the drives here).
    std::function<void()> drives_placed;
    // Once the drives are listed on the console, before the first request
    // (the host sends a loader here).
    std::function<void()> before_serving;
};

int run_sequence(int argc, char** argv, const LineBringUp& bring_up_line, const ServingSteps& steps = {});

#pragma once
// The server's run: banner and usage, the link, the drives, Ctrl-Break off,
// the command line, the request loop, and on the way out the PC put back as
// it was found. Answers the exit status: 0 after a normal run, 1 after the
// usage text, a port error or a memory error.

#include "control/serial_link.h"

// Runs once the command line's directories are walked and the drives point
// where they will serve, before their first snapshots and the first request
// (the host confines the drives here).
using BeforeServing = std::function<void()>;

int run_sequence(int argc, char** argv, const LineBringUp& bring_up_line, const BeforeServing& before_serving = {});

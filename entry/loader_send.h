#pragma once
// kob --send=FILE: the loader is written to the line once the command line
// is walked (so -B and -P have set the line's speed and frame) and before
// the first request. The keys work as while serving: Q, q and Ctrl-C end
// the server, the loader abandoned; every other key is read and dropped
// (ESC sends no error byte into the program being loaded).

#include "entry/loader_file.h"
#include "platform/host/line_end.h"

#include <string>

struct LoaderToSend {
    std::string name; // the file, as the user named it
    LoaderFile file;  // opened and read through before any line opens
    int pace_ms = 0;
};

// Sends `loader` on `line` (`line_name` for the messages); answers whether
// every byte was sent.
bool send_loader(LineEnd& line, const std::string& line_name, LoaderToSend& loader);

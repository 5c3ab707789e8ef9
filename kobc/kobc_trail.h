#pragma once
// The way back to where a drive stood before the command: the directories
// kobc entered below it, and, after a climb to the top for a path from the
// root, the directories from the top down to where it stood.

#include <string>
#include <vector>

namespace kobc {

struct DriveTrail {
    unsigned entered = 0;          // directories entered, left by ".." each
    std::vector<std::string> down; // from the top to where the drive stood; empty: not climbed
};

} // namespace kobc

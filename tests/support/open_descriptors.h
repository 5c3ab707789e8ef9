#pragma once
// The descriptors a process holds open, from /proc/PID/fd: each one's number
// and what it leads to ("?" where that cannot be read).

#include <sys/types.h>

#include <string>
#include <vector>

struct OpenDescriptor {
    std::string number;
    std::string target;
};

// Of this process when `pid` is 0; sorted by number as text.
std::vector<OpenDescriptor> open_descriptors(pid_t pid = 0);

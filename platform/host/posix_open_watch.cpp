// Watching a path's opens, which POSIX.1-2008 cannot (os_open_watch.h):
// compiled as such, without _GNU_SOURCE (cmake/kob_platform.cmake).
#include "platform/host/os_open_watch.h"

#include <cerrno>

int watch_opens(const char*) { return -ENOTSUP; }

void read_watched_opens(int, std::deque<uint32_t>&) {}

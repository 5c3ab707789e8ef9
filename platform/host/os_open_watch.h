#pragma once
// Watching a path for the opens, writes and closes of other processes,
// behind one seam with a backend per host (cmake/kob_platform.cmake):
// linux_open_watch.cpp through inotify; posix_open_watch.cpp refuses it
// (-ENOTSUP), since no POSIX call tells who opens a file, and polling the
// path tells nothing either (an open changes none of its times). Without a
// watch a pseudo-terminal's line end cannot tell one client from the next.

#include <cstdint>
#include <deque>

// What the watch saw: bits of one event.
constexpr uint32_t watched_open = 1;  // the path was opened
constexpr uint32_t watched_write = 2; // written through an open of it
constexpr uint32_t watched_close = 4; // an open of it was closed

// A descriptor that poll reports readable when events wait, or -errno
// (-ENOTSUP where the host cannot watch opens).
[[nodiscard]] int watch_opens(const char* path);

// Appends the events waiting on `watch_fd` to `events`, oldest first.
void read_watched_opens(int watch_fd, std::deque<uint32_t>& events);

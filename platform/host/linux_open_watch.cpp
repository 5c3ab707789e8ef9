// Watching a path's opens through inotify (os_open_watch.h).
#include "platform/host/os_open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

int watch_opens(const char* path)
{
    // Non-blocking, because read_watched_opens drains the queue until a read has nothing left and
    // must not wait there.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (::inotify_add_watch(fd, path, IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        // close may overwrite errno, so the watch's error is kept first.
        int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

void read_watched_opens(int watch_fd, std::deque<uint32_t>& events)
{
    // The events are read in place through a cast pointer, so the bytes need inotify_event's
    // alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = ::read(watch_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            uint32_t seen = 0;
            seen |= (event->mask & IN_OPEN) ? watched_open : 0;
            seen |= (event->mask & IN_MODIFY) ? watched_write : 0;
            seen |= (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ? watched_close : 0;
            // One entry per kernel event, 0 when it carries none of the asked bits, as for
            // IN_IGNORED.
            events.push_back(seen);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

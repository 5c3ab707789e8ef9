/*
 * Waits for descriptors by poll, a negative timeout without limit.
 */
#include "platform/host/os_wait.h"

WaitItem wait_item_for_input(int fd) { return {fd, POLLIN, 0}; }

int wait_for_items(WaitItem* items, size_t count, int timeout_ms)
{
    int ready = ::poll(items, count, timeout_ms);
    if (ready < 0) {
        // A failed poll, EINTR included, may leave old revents behind.
        for (size_t i = 0; i < count; ++i)
            items[i].revents = 0;
        return -1;
    }
    return ready;
}

#pragma once
// What the idle wait sleeps on, and the one call that sleeps, behind one
// seam with a backend per host (cmake/kob_platform.cmake): unix_wait.cpp
// through poll on every POSIX host, windows_wait.cpp through
// WaitForMultipleObjects.
//
// A WaitItem is one thing to wait on with the events wanted and, after the
// wait, the events that came. On a POSIX host it is poll's own pollfd (a
// descriptor, POLLIN, POLLOUT, POLLHUP...), so the POSIX line ends build
// their items as they always did. On Windows it is a handle that becomes
// signalled (an overlapped read's or write's event, a socket's event, the
// console's input): it is waited on while its events are not 0, and after
// the wait its revents are its events when it was signalled, 0 otherwise.
// Code that every host shares names the events by wait_input and
// wait_output alone.
//
// This header is the one place that tells the hosts apart by the
// compiler's macro: the record's layout is the host's.

#include <cstddef>

#if defined(_WIN32)
struct WaitItem {
    void* handle; // a HANDLE: windows.h is left to the Windows backends
    short events;
    short revents;
};
inline constexpr short wait_input = 0x0001;
inline constexpr short wait_output = 0x0004;
#else
#include <poll.h>
using WaitItem = pollfd;
inline constexpr short wait_input = POLLIN;
inline constexpr short wait_output = POLLOUT;
#endif

// The item that waits for `fd` (standard input, the keyboard) to become
// readable; on Windows the descriptor's handle (the console's input),
// which every input record signals (a key, but also the mouse, focus and
// a window resized): the keyboard must read off what is no key, or the
// wait wakes at once again.
[[nodiscard]] WaitItem wait_item_for_input(int fd);

// Sleeps until one of the `count` items has an event it wants, or
// `timeout_ms` has passed (-1: no timeout, 0: looks without sleeping).
// Sets every item's revents and answers how many items have any, 0 on
// timeout, or -1 when the wait ended early (a signal) with every revents 0.
int wait_for_items(WaitItem* items, size_t count, int timeout_ms);

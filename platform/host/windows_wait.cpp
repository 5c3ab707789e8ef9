#include "platform/host/os_wait.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <vector>

namespace {
// Marks each waited item whose handle is signalled now; answers how many.
int mark_signalled(WaitItem* items, size_t count)
{
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        bool signalled = items[i].events != 0 && items[i].handle != nullptr &&
                         WaitForSingleObject(items[i].handle, 0) == WAIT_OBJECT_0;
        items[i].revents = signalled ? items[i].events : 0;
        ready += signalled ? 1 : 0;
    }
    return ready;
}
} // namespace

WaitItem wait_item_for_input(int fd)
{
    return {reinterpret_cast<void*>(_get_osfhandle(fd)), wait_input, 0};
}

int wait_for_items(WaitItem* items, size_t count, int timeout_ms)
{
    std::vector<HANDLE> handles;
    for (size_t i = 0; i < count; ++i) {
        if (items[i].events != 0 && items[i].handle != nullptr && items[i].handle != INVALID_HANDLE_VALUE)
            handles.push_back(items[i].handle);
    }
    // WaitForMultipleObjects takes at most 64 handles; the wait holds a
    // few (the keyboard, a line's read and write, a socket).
    if (handles.size() > MAXIMUM_WAIT_OBJECTS)
        handles.resize(MAXIMUM_WAIT_OBJECTS);
    DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (!handles.empty() && WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout) ==
                                WAIT_FAILED) {
        // A handle that cannot be waited on (standard input that is no
        // console) fails the whole wait, which would then spin: the wait is
        // made again without it.
        std::erase_if(handles, [](HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_FAILED; });
        if (!handles.empty())
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    }
    if (handles.empty())
        Sleep(timeout);
    // The wait names the first signalled handle only: every item is looked
    // at again, so that each one signalled has its revents.
    return mark_signalled(items, count);
}

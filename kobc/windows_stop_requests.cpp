#include "kobc/kobc_stop_requests.h"

#include <windows.h>

namespace {
volatile std::sig_atomic_t* watched = nullptr;

BOOL WINAPI on_console_control(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (watched)
            *watched = 1;
        // A closed console ends the process once the handler returns: the
        // transfer gets the system's few seconds to stop in order first.
        if (event == CTRL_CLOSE_EVENT)
            Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

void watch_stop_requests(volatile std::sig_atomic_t& flag)
{
    watched = &flag;
    // A process started in a group of its own ignores Ctrl-C until it asks.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

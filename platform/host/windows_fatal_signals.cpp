// The ways a Windows process ends by a fault (fatal_signals.h): an
// exception no one handles, and abort.
#include "platform/host/fatal_signals.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

namespace {
LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception)
{
    fatal_cleanups_run();
    return earlier_filter ? earlier_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// Returning lets abort go on and end the process (status 3).
void on_abort(int)
{
    fatal_cleanups_run();
}
} // namespace

void fatal_handlers_install()
{
    earlier_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    // A stack overflow runs the filter on what is left of the stack: room
    // kept for it.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    // One the process ignores stays ignored, as on a POSIX host.
    if (std::signal(SIGABRT, on_abort) == SIG_IGN)
        std::signal(SIGABRT, SIG_IGN);
}

#include "platform/host/fatal_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace {
constexpr size_t cleanup_capacity = 8;
std::array<std::atomic<FatalCleanup>, cleanup_capacity> cleanups{};
volatile std::sig_atomic_t cleaning_up = 0;
} // namespace

int fatal_cleanup_add(FatalCleanup cleanup)
{
    for (auto& slot : cleanups) {
        if (slot.load() == cleanup)
            return 0;
    }
    for (auto& slot : cleanups) {
        FatalCleanup empty = nullptr;
        if (slot.compare_exchange_strong(empty, cleanup))
            return 0;
    }
    return -ENOSPC;
}

void fatal_cleanups_run()
{
    if (cleaning_up)
        return;
    cleaning_up = 1; // a fault inside a cleanup does not run them again
    for (auto& cleanup : cleanups) {
        FatalCleanup run = cleanup.load();
        if (run)
            run();
    }
}

void fatal_signals_install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    fatal_handlers_install();
}

#pragma once
// Which backends the build picked (cmake/kob_platform.cmake). A test of a
// promise that only the Linux backends keep says which, and skips on the
// POSIX or Windows ones, where the backend refuses it with its reason.

#include <gtest/gtest.h>

#if !defined(KOB_LINUX_BACKENDS) || !defined(KOB_BACKENDS_NAME)
#error "tests/CMakeLists.txt sets KOB_LINUX_BACKENDS and KOB_BACKENDS_NAME"
#endif

inline constexpr bool linux_backends = KOB_LINUX_BACKENDS != 0;
// KOB_PLATFORM: linux, posix or windows.
inline constexpr const char* backends_name = KOB_BACKENDS_NAME;

// Skips the test on the other backends, which do not keep `promise`.
#define SKIP_WITHOUT_LINUX(promise)                                                               \
    do {                                                                                          \
        if (!linux_backends)                                                                      \
            GTEST_SKIP() << "needs the Linux backends: " << (promise) << " (the " << backends_name \
                         << " ones refuse it)";                                                   \
    } while (false)

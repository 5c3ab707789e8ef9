#pragma once
// Which backends the build picked (cmake/kob_platform.cmake). A test of a
// promise that only the Linux backends keep says which, and skips on the
// POSIX ones, where the backend refuses it with its reason.

#include <gtest/gtest.h>

#ifndef KOB_LINUX_BACKENDS
#error "tests/CMakeLists.txt sets KOB_LINUX_BACKENDS"
#endif

inline constexpr bool linux_backends = KOB_LINUX_BACKENDS != 0;

// Skips the test on the POSIX backends, which do not keep `promise`.
#define SKIP_WITHOUT_LINUX(promise)                                                               \
    do {                                                                                          \
        if (!linux_backends)                                                                      \
            GTEST_SKIP() << "needs the Linux backends: " << (promise) << " (the POSIX ones refuse it)"; \
    } while (false)

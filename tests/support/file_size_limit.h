#pragma once
// A limit on the size of the files this process writes (RLIMIT_FSIZE), for
// tests of a disk that fills without a small file system: a write past it
// fails with EFBIG after writing what fits, as one on a full disk fails
// with ENOSPC. SIGXFSZ, which would end the process, is ignored while the
// limit holds; both are put back when it goes.

#include <sys/resource.h>

#include <csignal>

namespace test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return;
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        holds_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!holds_)
            std::signal(SIGXFSZ, saved_handler_);
    }
    ~FileSizeLimit()
    {
        if (!holds_)
            return;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool holds() const { return holds_; }

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = SIG_DFL;
    bool holds_ = false;
};

} // namespace test_support

#pragma once
// A host descriptor that closes itself: every way out of a function, errors
// included, gives its descriptors back. Every descriptor the program opens
// is held by one; a descriptor only lent to a function is a plain int, and
// the comment beside it says whose it is. In platform/base, beneath every
// layer, so that each may hold its descriptors so.

#include <unistd.h>

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_); // Linux frees the descriptor even when close reports EINTR: never again
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

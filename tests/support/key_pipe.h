#pragma once
// A keyboard for a server run in the test's own process: a pipe whose read
// end is the virtual DOS's standard input, and whose write end the test
// types on.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

class KeyPipe {
public:
    KeyPipe()
    {
        if (::pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0)
            ends_[0] = ends_[1] = -1;
    }
    ~KeyPipe()
    {
        for (int fd : ends_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    KeyPipe(const KeyPipe&) = delete;
    KeyPipe& operator=(const KeyPipe&) = delete;

    bool usable() const { return ends_[0] >= 0; }
    int keyboard() const { return ends_[0]; }
    void press(uint8_t key) { (void)!::write(ends_[1], &key, 1); }

private:
    int ends_[2];
};

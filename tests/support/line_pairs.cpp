/*
 * Each constructor makes its two descriptors step by step and stops at the first failure, so near
 * stays -1 unless the whole pair was made. The destructors close whatever is open.
 */
#include "support/line_pairs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Resets the caller's variable, so a second close of the same end does nothing.
void close_if_open(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

RawPtyPair::RawPtyPair()
{
    far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far < 0 || ::grantpt(far) != 0 || ::unlockpt(far) != 0)
        return;
    near = ::open(::ptsname(far), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (near < 0 || ::tcgetattr(near, &raw) != 0) {
        // Only near is given up; far stays open until the destructor.
        close_if_open(near);
        return;
    }
    ::cfmakeraw(&raw);
    // With both at 0 a read returns at once, even with no bytes.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::cfsetspeed(&raw, B9600);
    if (::tcsetattr(near, TCSANOW, &raw) != 0)
        close_if_open(near);
}

RawPtyPair::~RawPtyPair()
{
    close_if_open(near);
    close_if_open(far);
}

LoopbackTcpPair::LoopbackTcpPair()
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0 for the system to choose; getsockname writes the chosen one into
    // address for the connect below.
    bool listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener, 1) == 0 &&
                     ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listening) {
        far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The listen backlog completes the connection before accept4 is called, so one thread can
        // play both sides.
        if (far >= 0 && ::connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            near = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    close_if_open(listener);
    if (near < 0)
        close_if_open(far);
}

LoopbackTcpPair::~LoopbackTcpPair()
{
    close_if_open(near);
    close_if_open(far);
}

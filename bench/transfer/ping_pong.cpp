// The floor of a request-answer transfer: the bare exchange of kob's block
// shape between two processes, with nothing else in either. The sender
// writes a block of --size bytes (130: a read block's length byte, 128
// bytes and its checksum; 241 for a write block) and waits for --back
// bytes (1, the answer); the answerer reads the whole block and answers.
// Plain blocking reads and writes: what the host charges for the exchange.
// With --gather the answerer lets its line gather each block before its
// read returns (VMIN on a terminal, SO_RCVLOWAT on a socket), as kob's line
// ends do: what the host charges for waking once per block. With --spin
// both reads and writes never sleep (a non-blocking descriptor, tried again
// at once): what the exchange costs without any wake-up, the least this
// host can do. Where both ends run is the caller's choice (the transfer
// benchmark pins both to one processor for the floor without the cost of
// waking a process on another one).
//
//   ping_pong --role=send|answer --line=LINE --exchanges=N [--size=130] [--back=1] [--gather] [--spin]
//
// LINE is a terminal's path (set raw), tcp:HOST:PORT (a connection, with
// TCP_NODELAY) or fd:N (a descriptor the caller passes, a pty master or a
// socket). Exit status 0 once every exchange went through.

#include "bench/bench_arguments.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A spinning end's descriptor is non-blocking: EAGAIN means "try again now".
bool try_again(bool spinning) { return errno == EINTR || (spinning && (errno == EAGAIN || errno == EWOULDBLOCK)); }

bool write_all(int fd, const uint8_t* bytes, size_t count, bool spinning)
{
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && try_again(spinning))
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

int open_line(const std::string& line)
{
    if (line.rfind("fd:", 0) == 0)
        return std::atoi(line.c_str() + 3);
    if (line.rfind("tcp:", 0) == 0) {
        std::string rest = line.substr(4);
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return -1;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(rest.substr(0, colon).c_str(), rest.substr(colon + 1).c_str(), &hints, &found) != 0)
            return -1;
        int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(found);
        int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (fd >= 0 && ::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

// Lets the line gather `count` bytes before a poll reports it readable.
void set_threshold(int fd, size_t count)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        settings.c_cc[VMIN] = static_cast<cc_t>(count < 255 ? count : 255);
        settings.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &settings);
        return;
    }
    int low_water = static_cast<int>(count);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
}

// Reads `count` bytes. Gathering, it does so as kob's line ends do: the
// threshold set to what is still to come, a poll, then a read of what is
// there. (A blocking read under SO_RCVLOWAT that has taken part of the
// bytes can sleep for good: the kernel wakes it only once the threshold's
// worth is there beyond what it took.)
bool read_all(int fd, uint8_t* bytes, size_t count, bool gathering, bool spinning)
{
    while (count > 0) {
        if (gathering) {
            set_threshold(fd, count);
            pollfd wait = {fd, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
        }
        ssize_t got = ::read(fd, bytes, count);
        if (got < 0 && try_again(spinning))
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string role, line;
    long exchanges = 0;
    size_t size = 130, back = 1;
    bool gathering = false, spinning = false;
    for (int i = 1; i < argc; ++i) {
        auto [name, value] = bench::split_argument(argv[i]);
        if (name == "--role")
            role = value;
        else if (name == "--line")
            line = value;
        else if (name == "--exchanges")
            exchanges = std::atol(value.c_str());
        else if (name == "--size")
            size = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--back")
            back = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--gather")
            gathering = true;
        else if (name == "--spin")
            spinning = true;
    }
    if ((role != "send" && role != "answer") || line.empty() || exchanges <= 0 || size == 0 || back == 0 ||
        (gathering && spinning)) {
        std::fprintf(stderr, "usage: ping_pong --role=send|answer --line=LINE --exchanges=N [--size=130] [--back=1] "
                             "[--gather | --spin]\n");
        return 2;
    }
    int fd = open_line(line);
    if (fd < 0) {
        std::fprintf(stderr, "ping_pong: cannot open %s: %s\n", line.c_str(), std::strerror(errno));
        return 1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, spinning ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        std::fprintf(stderr, "ping_pong: cannot set %s up: %s\n", line.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> block(size), answer(back, 0x20);
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    for (long exchange = 0; exchange < exchanges; ++exchange) {
        bool ok = role == "send"
                      ? write_all(fd, block.data(), size, spinning) && read_all(fd, answer.data(), back, false, spinning)
                      : read_all(fd, block.data(), size, gathering, spinning) &&
                            write_all(fd, answer.data(), back, spinning);
        if (!ok) {
            std::fprintf(stderr, "ping_pong: the line went away at exchange %ld\n", exchange);
            return 1;
        }
    }
    return 0;
}

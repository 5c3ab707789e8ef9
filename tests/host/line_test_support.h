#pragma once
// Helpers of the host line tests: the far ends of real pseudo-terminals and
// sockets, and the idle wait of a line end run by hand. Every wait is
// bounded (a fault shows as a failure, not a hang) and no result depends on
// how long anything took.

#include "platform/host/line_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace line_test {

// The devices a test program opens (pseudo-terminals) are locked in a
// directory of its own, never in the host's /run/lock; it goes at exit
// (the lock files go with the line ends that took them).
inline const bool lock_directory_chosen = [] {
    if (std::getenv("KOB_LOCK_DIR"))
        return true;
    static char directory[] = "/tmp/kob-test-locks-XXXXXX";
    if (!::mkdtemp(directory))
        return false;
    ::setenv("KOB_LOCK_DIR", directory, 0);
    std::atexit([] { ::rmdir(directory); });
    return true;
}();

// Generous bound of a single wait; a passing test never reaches it.
constexpr int patience_ms = 5000;
constexpr int rounds = 400;

inline std::vector<uint8_t> all_byte_values()
{
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// A pseudo-terminal made by the test: it holds the master, a line end opens
// the slave by its path.
struct PtyPair {
    int master = -1;
    std::string slave_path;

    PtyPair()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0)
            return;
        char name[128];
        if (::ptsname_r(master, name, sizeof name) == 0)
            slave_path = name;
    }
    ~PtyPair() { close_master(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void close_master()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    bool ok() const { return master >= 0 && !slave_path.empty(); }
};

// One round of the idle wait for `line`: its descriptors, poll, after_poll.
// Answers how many descriptors poll found ready.
inline int pump(LineEnd& line, int timeout_ms = 50)
{
    std::vector<pollfd> descriptors;
    line.flush();
    line.add_poll_descriptors(descriptors);
    int retry = line.retry_timeout_ms();
    if (retry >= 0 && (timeout_ms < 0 || retry < timeout_ms))
        timeout_ms = retry;
    int ready = ::poll(descriptors.data(), descriptors.size(), timeout_ms);
    line.after_poll(descriptors.data(), descriptors.size());
    return ready;
}

// Reads `count` bytes from `line`, running its idle wait in between.
inline std::vector<uint8_t> read_from_line(LineEnd& line, size_t count)
{
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    for (int round = 0; round < rounds && bytes.size() < count; ++round) {
        size_t got = line.read(chunk, std::min(sizeof chunk, count - bytes.size()));
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got == 0)
            pump(line);
    }
    return bytes;
}

// Writes all of `bytes` to `line` and hands them to the host.
inline void send_to_line(LineEnd& line, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    for (int round = 0; round < rounds && sent < bytes.size(); ++round) {
        sent += line.write(bytes.data() + sent, bytes.size() - sent);
        line.flush();
        if (sent < bytes.size())
            pump(line);
    }
    for (int round = 0; round < rounds && line.output_pending(); ++round)
        pump(line);
}

// Reads `count` bytes from a descriptor of the far end.
inline std::vector<uint8_t> read_from_fd(int fd, size_t count)
{
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    while (bytes.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, patience_ms) <= 0)
            break;
        ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// Whether a descriptor of the far end has a byte to read right now.
inline bool readable_now(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
}

inline bool write_to_fd(int fd, const std::vector<uint8_t>& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, patience_ms) <= 0)
            return false;
        ssize_t result = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result < 0 && errno == ENOTSOCK)
            result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (result > 0)
            written += static_cast<size_t>(result);
    }
    return true;
}

// A blocking TCP client of 127.0.0.1:port; -1 when refused.
inline int connect_loopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port at the end of "tcp:127.0.0.1:5000".
inline uint16_t port_of(const std::string& announce)
{
    return static_cast<uint16_t>(std::stoul(announce.substr(announce.rfind(':') + 1)));
}

} // namespace line_test

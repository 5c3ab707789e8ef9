#pragma once
// Opens, reads and writes on a non-blocking descriptor of a host line, with
// EINTR retried and the answers sorted into what a line end acts on.
//
// Inside platform/host a function that can fail answers a value or -errno
// (0 or -errno where there is no value), or a Failure (platform/base/
// failure.h) where the -errno needs words to place it; the message is made
// once, where the failure is reported.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

enum class IoOutcome : uint8_t {
    moved,   // some bytes moved (the count says how many)
    blocked, // nothing now: the descriptor would block, or no byte was waiting
    ended,   // the far end has gone (end of file, hang-up, reset)
};

// How a descriptor is written: write() for a terminal, send() for a socket,
// so that a closed peer gives EPIPE rather than SIGPIPE.
enum class WriteCall : uint8_t { file, socket };

struct IoResult {
    IoOutcome outcome;
    size_t count;
};

// A read on a terminal opened with VMIN 0 answers 0 when nothing waits;
// only on a socket does 0 mean the far end has closed.
enum class ZeroRead : uint8_t { nothing_waiting, end_of_stream };

[[nodiscard]] IoResult read_some(int fd, uint8_t* buffer, size_t capacity, ZeroRead zero);
[[nodiscard]] IoResult write_some(int fd, const uint8_t* data, size_t count, WriteCall call);

// Reads what is still waiting on a descriptor about to be closed after a
// hang-up (at most `limit` bytes), so bytes that arrived before it are not
// lost.
void drain_input(int fd, std::vector<uint8_t>& into, size_t limit, ZeroRead zero);

// Opens the terminal at `path` for a line: read and write, never as the
// controlling terminal, and without waiting (neither the open nor a read or
// write waits for carrier or data). EINTR is retried; the descriptor, or
// -errno.
[[nodiscard]] int open_line_descriptor(const char* path);

// An ioctl retried on EINTR; `argument` null for a request that takes none.
// What the ioctl answers, or -errno.
int ioctl_retrying(int fd, unsigned long request, void* argument);

// The libFuzzer target of kobc's client side: the input is everything a
// server answers, and kobc's transfers and requests must take any of it,
// whatever it says, without a crash, a sanitizer report, a wait that does
// not end or memory that grows with the lie.
//
// An input is an operation byte, then the server's bytes. They
// are all on the line before the client starts, and the line ends after
// them, so the client never waits: every receive past them sees the line
// closed. The operations: a whole-file read (receive_file), a whole-file
// write of a few blocks (send_file), a listing (list_entries), the request
// start (find_request_start), each checked against what it promises: a
// read that ends well hands on exactly the length the server gives for the
// file, which bounds every read; a write that ends well says the server
// took every byte.

#include "client/client.h"
#include "kobc/kobc_progress.h"
#include "kobc/kobc_transfer.h"
#include "client/request_start.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr size_t head_size = 1;
constexpr size_t written_size = 1000; // a few blocks of a write
constexpr uint8_t handle = 0;

void fail(const char* what)
{
    std::fprintf(stderr, "client_answers_fuzzer: %s\n", what);
    std::abort();
}

void read_whole_file(const kob_client::ClientLine& line)
{
    volatile std::sig_atomic_t stop = 0;
    kobc::Progress progress("get", 0, false);
    uint64_t handed_on = 0;
    kobc::TransferResult result = kobc::receive_file(
        line, handle,
        [&](const uint8_t*, size_t count) {
            handed_on += count;
            return true;
        },
        progress, stop);
    if (result.end == kobc::TransferEnd::done && result.on_drive < kobc::size_beyond_listing &&
        handed_on != static_cast<uint64_t>(result.on_drive))
        fail("a read that ended well did not hand on the file's length");
}

void write_whole_file(const kob_client::ClientLine& line)
{
    volatile std::sig_atomic_t stop = 0;
    kobc::Progress progress("put", written_size, false);
    size_t given = 0;
    kobc::TransferResult result = kobc::send_file(
        line, handle,
        [&](uint8_t* buffer, size_t capacity) -> long {
            size_t now = std::min(capacity, written_size - given);
            for (size_t i = 0; i < now; ++i)
                buffer[i] = static_cast<uint8_t>(given + i);
            given += now;
            return static_cast<long>(now);
        },
        progress, stop);
    if (result.end == kobc::TransferEnd::done && result.bytes != written_size)
        fail("a write that ended well did not send every byte");
    if (result.bytes > written_size)
        fail("a write counts more than it had to send");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < head_size)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    // The server's side: its answers, then the end of the line. What the
    // client sends stays unread in the socket's buffer.
    int buffer_size = 1 << 20;
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    size_t sent = 0;
    while (sent < size - head_size) {
        ssize_t now = ::write(ends[1], data + head_size + sent, size - head_size - sent);
        if (now <= 0)
            break;
        sent += static_cast<size_t>(now);
    }
    ::shutdown(ends[1], SHUT_WR);

    kob_client::ReceiveBuffer read_ahead;
    kob_client::ClientLine line{.fd = ends[0], .timeout_ms = 50, .bits_per_second = 1000000, .read_ahead = &read_ahead};
    switch (data[0] % 4) {
    case 0:
        read_whole_file(line);
        break;
    case 1:
        write_whole_file(line);
        break;
    case 2:
        static_cast<void>(kob_client::list_entries(line, 0, kob_client::pack_name("*.*"))); // any answer will do
        break;
    default:
        static_cast<void>(kob_client::find_request_start(line, line.bits_per_second)); // any answer will do
        break;
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}

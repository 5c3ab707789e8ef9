#pragma once
// Whole-file transfers over an open client handle, one block at a time, so
// that a long transfer shows its progress, can be stopped cleanly and never
// holds the whole file in memory; and every transfer checked against what
// the server says of the file.
//
// Reading asks the handle information for the file's length first (a file
// changed since its listing is read as it is now), then for that many
// bytes (up to 16,777,215 bytes per read request, again while a request
// ends full). A block beyond what was asked or the file holds is refused
// at once, so a server that never stops sending costs nothing; a read that
// ends short of that length, or whose handle information (position and
// length) at the end differs from what came, is a mismatch.
// A read block whose checksum is wrong is refused; the server then ends
// the request, and the transfer seeks back to the last accepted byte and
// asks again (three times in a row at most).
//
// Writing knows each block's offset. On any answer but 20h (written) it
// learns where the file stands: a length byte of F0h ends the write (or,
// where that is not answered as it should be, the request start is found
// again, request_start.h), the handle information gives the position, a
// seek puts it there and a new write goes on from it. So a block whose 20h
// arrived damaged is never written twice, and one that DOS wrote in part
// goes on from where DOS stopped. After the last block the handle
// information must show the length and position of what was sent.
//
// A stop that the user asks for (the flag set by a signal) ends the request
// the way the protocol allows: a read block is answered 21h, a write is
// aborted with a length byte of F0h; a wait for a block or an answer that
// has not come ends at once, and the request start is found again. In
// every case the handle stays open for the caller to close.

#include "client/client.h"
#include "kobc/kobc_progress.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kobc {

enum class TransferEnd : uint8_t {
    done,
    line_failed,  // `error` says how: timeout, line closed, unexpected byte
    refused,      // the server's error byte: a read or write that DOS refused
    bad_checksum, // the same block arrived wrong (or was refused) too often
    local_failed, // the host file could not be read or written
    stopped,      // the stop flag was set
    mismatch,     // the server's account of the file differs from the transfer: `detail`
};

struct TransferResult {
    TransferEnd end = TransferEnd::done;
    kob_client::ClientError error = kob_client::ClientError::none;
    uint64_t bytes = 0; // data the other side accepted
    // The file's length on the drive as the server last gave it, -1 when
    // the transfer ended before it could ask.
    int64_t on_drive = -1;
    // True when the line closed right after the server's error byte: a
    // server that quit in the middle of the request.
    bool closed_after_error_byte = false;
    // send_file's `behind` went out, and the handle information's answer
    // came whole before them: their answers are the next on the line.
    bool behind_sent = false;
    std::string detail; // for a mismatch: what differs
};

// Takes the data of one block; false when it cannot be kept (a full disk).
using BlockSink = std::function<bool(const uint8_t* data, size_t count)>;
// Fills up to `capacity` bytes; 0 at the end, -1 when the source fails.
using BlockSource = std::function<long(uint8_t* buffer, size_t capacity)>;

// The size a listing or the handle information gives for a file: FF FF FF
// stands for that or more.
constexpr uint32_t size_beyond_listing = 0xFFFFFF;

// Reads the file of a handle just opened from `from` (a resumed get: what
// the host holds already) to its end. `bytes` of the result counts from
// the file's start, so `bytes - from` went across.
TransferResult receive_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSink& sink,
                            Progress& progress, const volatile std::sig_atomic_t& stop, uint64_t from = 0);

// Writes everything `source` gives into the file of a handle just created
// (empty, at position 0), or, from `from` on, into one whose first `from`
// bytes are there (a resumed put: the file is seeked there first).
// `behind`, requests of the caller's (client.h's request bytes), goes out
// in one piece with the handle information after the last block, where
// their answers do not depend on it; the caller takes their answers after
// the transfer when `behind_sent` says they went.
TransferResult send_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSource& source,
                         Progress& progress, const volatile std::sig_atomic_t& stop, uint64_t from = 0,
                         const kob_client::Bytes& behind = {});

// The largest offset a resume can seek to (a seek from the start takes 24 bits).
constexpr uint64_t resume_limit = 0xFFFFFE;
// How much of a part's end a resume compares with the whole before it
// trusts the part as a prefix: one block.
constexpr size_t resume_check_bytes = 128;

// `beyond`: a file too long for a seek to reach the part's end.
enum class TailCheck : uint8_t { fits, longer, beyond, differs, failed };
// Reads `expected.size()` bytes at `offset` of the open file `handle` and
// compares them with `expected`; `error` is set when the line fails. The
// file's position afterwards is anywhere.
TailCheck drive_bytes_match(const kob_client::ClientLine& line, uint8_t handle, uint64_t offset,
                            const kob_client::Bytes& expected, kob_client::ClientError& error);

// Whether the `length` bytes a host holds of the open file `handle`, which
// end in `tail`, are a prefix of it: no longer than its `size` (from a
// listing) and `tail` the same as the file's bytes there. Any answer but
// `fits` leaves the file's position at 0, for a read of the whole.
TailCheck part_is_prefix(const kob_client::ClientLine& line, uint8_t handle, uint64_t length,
                         const kob_client::Bytes& tail, uint32_t size, kob_client::ClientError& error);

// The line that says why a part is not continued, after "NAME: ".
std::string part_refused_text(TailCheck check, const std::string& whole, const std::string& how);

} // namespace kobc

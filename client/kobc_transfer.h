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
#include "client/kobc_progress.h"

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
    std::string detail; // for a mismatch: what differs
};

// Takes the data of one block; false when it cannot be kept (a full disk).
using BlockSink = std::function<bool(const uint8_t* data, size_t count)>;
// Fills up to `capacity` bytes; 0 at the end, -1 when the source fails.
using BlockSource = std::function<long(uint8_t* buffer, size_t capacity)>;

// The size a listing or the handle information gives for a file: FF FF FF
// stands for that or more.
constexpr uint32_t size_beyond_listing = 0xFFFFFF;

// Reads the whole file of a handle just opened, from its start to its end.
TransferResult receive_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSink& sink,
                            Progress& progress, const volatile std::sig_atomic_t& stop);

// Writes everything `source` gives into the file of a handle just created
// (empty, at position 0).
TransferResult send_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSource& source,
                         Progress& progress, const volatile std::sig_atomic_t& stop);

} // namespace kobc

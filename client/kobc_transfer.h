#pragma once
// Whole-file transfers over an open client handle, one block at a time, so
// that a long transfer shows its progress, can be stopped cleanly and never
// holds the whole file in memory.
//
// Reading asks for up to 16,777,215 bytes per read request and asks again
// while a request ends full, so files of any length come whole. A read block
// whose checksum is wrong is refused; the server then ends the request, and
// the transfer seeks back to the last accepted byte and asks again (three
// times in a row at most). A write block that the server refuses for its
// checksum is sent again (three times in a row at most). A stop that the
// user asks for (the flag set by a signal) ends the request the way the
// protocol allows: a read block is answered 21h, a write is aborted with a
// length byte of F0h. In every case the handle stays open for the caller
// to close.

#include "client/client.h"
#include "client/kobc_progress.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kobc {

enum class TransferEnd : uint8_t {
    done,
    line_failed,  // `error` says how: timeout, line closed, unexpected byte
    refused,      // the server's error byte: a read or write that DOS refused
    bad_checksum, // the same block arrived wrong (or was refused) too often
    local_failed, // the host file could not be read or written
    stopped,      // the stop flag was set
};

struct TransferResult {
    TransferEnd end = TransferEnd::done;
    kob_client::ClientError error = kob_client::ClientError::none;
    uint64_t bytes = 0; // data the other side accepted
};

// Takes the data of one block; false when it cannot be kept (a full disk).
using BlockSink = std::function<bool(const uint8_t* data, size_t count)>;
// Fills up to `capacity` bytes; 0 at the end, -1 when the source fails.
using BlockSource = std::function<long(uint8_t* buffer, size_t capacity)>;

// Reads the whole file of a handle just opened, from its start to its end.
TransferResult receive_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSink& sink,
                            Progress& progress, const volatile std::sig_atomic_t& stop);

// Writes everything `source` gives at the handle's file position.
TransferResult send_file(const kob_client::ClientLine& line, uint8_t handle, const BlockSource& source,
                         Progress& progress, const volatile std::sig_atomic_t& stop);

} // namespace kobc

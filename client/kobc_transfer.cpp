// Whole-file reads and writes, block by block.

#include "client/kobc_transfer.h"
#include "protocol/wire.h"

namespace kobc {

using kob_client::Bytes;
using kob_client::ClientError;
using kob_client::ClientLine;

namespace {
using namespace BlockFormat;
constexpr uint32_t most_per_request = 0xFFFFFF; // the largest long24
constexpr int tries_per_block = 3;
// After a refused read block the server sends its error byte and falls
// silent; a block whose count byte was damaged may still be on its way.
constexpr int settle_quiet_ms = 200;

TransferResult line_failure(ClientError error, uint64_t bytes)
{
    TransferResult result;
    result.end = error == ClientError::refused ? TransferEnd::refused : TransferEnd::line_failed;
    result.error = error;
    result.bytes = bytes;
    return result;
}

// Refuses the block in hand and waits until the server, which answers a
// refusal with its error byte, has nothing more to send.
ClientError refuse_block(const ClientLine& line)
{
    ClientError error = kob_client::send_bytes(line, &block_refused, 1);
    if (error != ClientError::none)
        return error;
    Bytes last;
    error = kob_client::receive_bytes(line, 1, last);
    if (error != ClientError::none)
        return error;
    while (!kob_client::line_is_quiet(line, settle_quiet_ms)) {
        error = kob_client::receive_bytes(line, 1, last);
        if (error != ClientError::none)
            return error;
    }
    return last.back() == kob_client::error_byte ? ClientError::none : ClientError::unexpected;
}

// Puts the file position back to `position`, just after the last block kept.
ClientError seek_back(const ClientLine& line, uint8_t handle, uint64_t position, size_t refused_count)
{
    if (position <= most_per_request) {
        auto answer = kob_client::seek(line, handle, 0, static_cast<uint32_t>(position));
        if (answer.ok() && answer.value != position)
            return ClientError::unexpected;
        return answer.error;
    }
    // Beyond what origin 0 reaches: back from where the refused block left it.
    uint32_t back = static_cast<uint32_t>((0x1000000 - refused_count) & 0xFFFFFF);
    return kob_client::seek(line, handle, 1, back).error;
}

// Sends a read request for as much as one request can carry.
ClientError begin_read(const ClientLine& line, uint8_t handle)
{
    const uint8_t head[2] = {kob_client::Code::read, handle};
    ClientError error = kob_client::send_bytes(line, head, sizeof head);
    Bytes echo;
    if (error == ClientError::none)
        error = kob_client::receive_bytes(line, 1, echo);
    if (error != ClientError::none)
        return error;
    if (echo[0] != kob_client::Code::read)
        return echo[0] == kob_client::error_byte ? ClientError::refused : ClientError::unexpected;
    const uint8_t length[4] = {0x00, most_per_request & 0xFF, (most_per_request >> 8) & 0xFF,
                               (most_per_request >> 16) & 0xFF};
    return kob_client::send_bytes(line, length, sizeof length);
}
} // namespace

namespace {
// A whole-file read in progress: what it reads with and what it has done.
struct Receiving {
    const ClientLine& line;
    uint8_t handle;
    const BlockSink& sink;
    Progress& progress;
    const volatile std::sig_atomic_t& stop;
    TransferResult result{};
    int tries_left = tries_per_block;
    bool keeping_failed = false;  // the sink failed: the rest is refused
    uint64_t this_request = 0;    // data of the read request in hand
    Bytes block{};                // the block in hand, reused
};

// How a block of a read request leaves the transfer.
enum class After : uint8_t { next_block, ask_again, finished };

After failed(Receiving& receiving, ClientError error)
{
    receiving.result = line_failure(error, receiving.result.bytes);
    return After::finished;
}

After ended_as(Receiving& receiving, TransferEnd end)
{
    receiving.result.end = end;
    return After::finished;
}

// The count byte 00h: the end of the file, or a request that ended full.
After request_ended(Receiving& receiving)
{
    if (receiving.keeping_failed)
        return ended_as(receiving, TransferEnd::local_failed);
    if (receiving.this_request >= most_per_request)
        return After::ask_again;
    receiving.progress.update(receiving.result.bytes);
    return After::finished;
}

// A block that arrived wrong is refused; the server ends the request, and
// the read starts again after the last byte kept.
After block_arrived_wrong(Receiving& receiving, size_t count)
{
    if (ClientError error = refuse_block(receiving.line); error != ClientError::none)
        return failed(receiving, error);
    if (--receiving.tries_left == 0) {
        receiving.result.error = ClientError::bad_checksum;
        return ended_as(receiving, TransferEnd::bad_checksum);
    }
    if (ClientError error = seek_back(receiving.line, receiving.handle, receiving.result.bytes, count);
        error != ClientError::none)
        return failed(receiving, error);
    return After::ask_again;
}

// A block that arrived right is kept, unless it cannot be (a stop, a host
// file that failed before): then it is refused, which ends the request.
After block_arrived(Receiving& receiving, const uint8_t* data, size_t count)
{
    if (receiving.stop || receiving.keeping_failed) {
        if (ClientError error = refuse_block(receiving.line); error != ClientError::none)
            return failed(receiving, error);
        return ended_as(receiving, receiving.keeping_failed ? TransferEnd::local_failed : TransferEnd::stopped);
    }
    // The answer goes first, so the server sends the next block while this
    // one is stored.
    if (ClientError error = kob_client::send_bytes(receiving.line, &block_accepted, 1); error != ClientError::none)
        return failed(receiving, error);
    receiving.keeping_failed = !receiving.sink(data, count);
    receiving.result.bytes += count;
    receiving.this_request += count;
    receiving.tries_left = tries_per_block;
    receiving.progress.update(receiving.result.bytes);
    return After::next_block;
}

After receive_one_block(Receiving& receiving)
{
    receiving.block.clear();
    kob_client::ReadBlock block;
    if (ClientError error = kob_client::receive_read_block(receiving.line, receiving.block, block);
        error != ClientError::none)
        return failed(receiving, error); // FFh: DOS could not read
    if (block.end)
        return request_ended(receiving);
    if (!block.checksum_right)
        return block_arrived_wrong(receiving, block.count);
    return block_arrived(receiving, receiving.block.data() + block.data_at, block.count);
}
} // namespace

TransferResult receive_file(const ClientLine& line, uint8_t handle, const BlockSink& sink, Progress& progress,
                            const volatile std::sig_atomic_t& stop)
{
    Receiving receiving{.line = line, .handle = handle, .sink = sink, .progress = progress, .stop = stop};
    receiving.block.reserve(1 + read_block_limit + 1);
    for (;;) {
        if (ClientError error = begin_read(line, handle); error != ClientError::none)
            return line_failure(error, receiving.result.bytes);
        receiving.this_request = 0;
        After after = After::next_block;
        while (after == After::next_block)
            after = receive_one_block(receiving);
        if (after == After::finished)
            return receiving.result;
    }
}

TransferResult send_file(const ClientLine& line, uint8_t handle, const BlockSource& source, Progress& progress,
                         const volatile std::sig_atomic_t& stop)
{
    TransferResult result;
    kob_client::Reply begin = kob_client::write_begin(line, handle);
    if (!begin.ok())
        return line_failure(begin.error, 0);

    uint8_t buffer[write_block_limit];
    for (;;) {
        long got = stop ? 0 : source(buffer, sizeof buffer);
        if (stop || got < 0) {
            auto aborted = kob_client::write_abort(line, first_abort_length);
            if (!aborted.ok())
                return line_failure(aborted.error, result.bytes);
            result.end = stop ? TransferEnd::stopped : TransferEnd::local_failed;
            return result;
        }
        if (got == 0)
            break;
        Bytes data(buffer, buffer + got);
        int tries_left = tries_per_block;
        for (;;) {
            auto answer = kob_client::write_block(line, data);
            if (!answer.ok())
                return line_failure(answer.error, result.bytes); // FFh: DOS could not write it all
            if (answer.value == block_accepted)
                break;
            if (--tries_left == 0) {
                // The server still waits for a block: end the request.
                kob_client::write_abort(line, first_abort_length);
                result.end = TransferEnd::bad_checksum;
                result.error = ClientError::bad_checksum;
                return result;
            }
        }
        result.bytes += static_cast<uint64_t>(got);
        progress.update(result.bytes);
    }
    ClientError error = kob_client::write_end(line);
    if (error != ClientError::none)
        return line_failure(error, result.bytes);
    return result;
}

} // namespace kobc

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

TransferResult receive_file(const ClientLine& line, uint8_t handle, const BlockSink& sink, Progress& progress,
                            const volatile std::sig_atomic_t& stop)
{
    TransferResult result;
    int tries_left = tries_per_block;
    bool keeping_failed = false;

    for (;;) {
        ClientError error = begin_read(line, handle);
        if (error != ClientError::none)
            return line_failure(error, result.bytes);

        // The blocks of this request; a break asks again.
        uint64_t this_request = 0;
        for (;;) {
            Bytes count_byte;
            error = kob_client::receive_bytes(line, 1, count_byte);
            if (error != ClientError::none)
                return line_failure(error, result.bytes);
            size_t count = count_byte[0];
            if (count == end_of_read) {
                if (keeping_failed) {
                    result.end = TransferEnd::local_failed;
                    return result;
                }
                if (this_request < most_per_request) {
                    progress.update(result.bytes);
                    return result; // the end of the file
                }
                break;
            }
            if (count == kob_client::error_byte)
                return line_failure(ClientError::refused, result.bytes); // DOS could not read
            if (count > read_block_limit)
                return line_failure(ClientError::unexpected, result.bytes);

            Bytes received;
            received.reserve(count + 1);
            error = kob_client::receive_bytes(line, count + 1, received);
            if (error != ClientError::none)
                return line_failure(error, result.bytes);
            const uint8_t* block = received.data();

            if (block_checksum(block, count) != block[count]) {
                error = refuse_block(line);
                if (error != ClientError::none)
                    return line_failure(error, result.bytes);
                if (--tries_left == 0) {
                    result.end = TransferEnd::bad_checksum;
                    result.error = ClientError::bad_checksum;
                    return result;
                }
                error = seek_back(line, handle, result.bytes, count);
                if (error != ClientError::none)
                    return line_failure(error, result.bytes);
                break;
            }

            // A block that cannot be kept (a stop, a host file that failed
            // before) is refused, which ends the request.
            if (stop || keeping_failed) {
                error = refuse_block(line);
                if (error != ClientError::none)
                    return line_failure(error, result.bytes);
                result.end = keeping_failed ? TransferEnd::local_failed : TransferEnd::stopped;
                return result;
            }
            // The answer goes first, so the server sends the next block
            // while this one is stored.
            error = kob_client::send_bytes(line, &block_accepted, 1);
            if (error != ClientError::none)
                return line_failure(error, result.bytes);
            keeping_failed = !sink(block, count);
            result.bytes += count;
            this_request += count;
            tries_left = tries_per_block;
            progress.update(result.bytes);
        }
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

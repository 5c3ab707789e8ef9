// Whole-file reads and writes, block by block, each checked against the
// server's handle information.

#include "kobc/kobc_transfer.h"

#include "client/request_start.h"
#include "protocol/wire.h"

#include <algorithm>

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
constexpr uint32_t default_speed = 19200;

TransferResult line_failure(ClientError error, uint64_t bytes)
{
    TransferResult result;
    result.end = error == ClientError::refused ? TransferEnd::refused : TransferEnd::line_failed;
    result.error = error;
    result.bytes = bytes;
    return result;
}

// What a long24 of the protocol says for `value`: FF FF FF from there up.
uint32_t as_long24(uint64_t value)
{
    return value < most_per_request ? static_cast<uint32_t>(value) : most_per_request;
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
    if (position < most_per_request) {
        auto answer = kob_client::seek(line, handle, 0, static_cast<uint32_t>(position));
        if (answer.ok() && answer.value != position)
            return ClientError::unexpected;
        return answer.error;
    }
    // Beyond what origin 0 reaches: back from where the refused block left it.
    uint32_t back = static_cast<uint32_t>((0x1000000 - refused_count) & 0xFFFFFF);
    return kob_client::seek(line, handle, 1, back).error;
}

// Sends a read request for `length` bytes.
ClientError begin_read(const ClientLine& line, uint8_t handle, uint32_t length)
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
    const uint8_t body[4] = {0x00, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>((length >> 8) & 0xFF),
                             static_cast<uint8_t>((length >> 16) & 0xFF)};
    return kob_client::send_bytes(line, body, sizeof body);
}

// The line for the waits of a transfer: they end at once once the stop
// flag is set (ClientLine::stop), so a server that stalls holds no stopped
// kobc. What ends the request after a stop goes on the line as given.
ClientLine stoppable(const ClientLine& line, const volatile std::sig_atomic_t& stop)
{
    ClientLine waiting = line;
    waiting.stop = &stop;
    return waiting;
}

std::string bytes_text(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The handle information against what a transfer moved: position and
// length both `moved` (as far as a long24 tells). Empty when they agree.
std::string compare_with_handle(const kob_client::HandleInfo& info, uint64_t moved)
{
    if (info.position == as_long24(moved) && info.length == as_long24(moved))
        return "";
    return "the server gives the file as " + bytes_text(info.length) + " long at position " +
           std::to_string(info.position) + ", after " + bytes_text(moved) + " went across";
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
    uint32_t expected = 0;         // the length the handle gave at the start; size_beyond_listing: that or more
    TransferResult result{};
    int tries_left = tries_per_block;
    bool keeping_failed = false;   // the sink failed: the rest is refused
    uint64_t this_request = 0;     // data of the read request in hand
    uint32_t asked = 0;            // what the read request in hand asked for
    Bytes block{};                 // the block in hand, reused
    ClientLine waiting{};          // `line`, whose waits for a block end at once on a stop

    bool size_known() const { return expected < size_beyond_listing; }
    // What the next read request asks for: the rest of the file.
    uint32_t next_ask() const
    {
        if (!size_known())
            return most_per_request;
        return static_cast<uint32_t>(expected - std::min<uint64_t>(result.bytes, expected));
    }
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

After mismatch(Receiving& receiving, std::string detail)
{
    receiving.result.detail = std::move(detail);
    return ended_as(receiving, TransferEnd::mismatch);
}

// The count byte 00h: the end of the file, or a request that ended full.
After request_ended(Receiving& receiving)
{
    if (receiving.keeping_failed)
        return ended_as(receiving, TransferEnd::local_failed);
    bool full = receiving.this_request >= receiving.asked && receiving.asked == most_per_request;
    if (full && (!receiving.size_known() || receiving.result.bytes < receiving.expected))
        return After::ask_again;
    if (receiving.size_known() && receiving.result.bytes != receiving.expected)
        return mismatch(receiving, "the read ended after " + bytes_text(receiving.result.bytes) + " of the " +
                                       bytes_text(receiving.expected) + " the file holds");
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
// file that failed before, more than was asked or the file holds): then it is
// refused, which ends the request.
After block_arrived(Receiving& receiving, const uint8_t* data, size_t count)
{
    bool too_much = receiving.this_request + count > receiving.asked ||
                    (receiving.size_known() && receiving.result.bytes + count > receiving.expected);
    if (receiving.stop || receiving.keeping_failed || too_much) {
        if (ClientError error = refuse_block(receiving.line); error != ClientError::none)
            return failed(receiving, error);
        if (too_much)
            return mismatch(receiving, "the server sends more than the " +
                                           bytes_text(receiving.size_known() ? receiving.expected : receiving.asked) +
                                           " the file holds");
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

// A wait that the stop cut short: the server may be anywhere in the read,
// and is brought back to the start of a request.
After stopped_in_a_wait(Receiving& receiving)
{
    uint32_t speed = receiving.line.bits_per_second ? receiving.line.bits_per_second : default_speed;
    if (ClientError error = kob_client::find_request_start(receiving.line, speed); error != ClientError::none)
        return failed(receiving, error);
    return ended_as(receiving, TransferEnd::stopped);
}

After receive_one_block(Receiving& receiving)
{
    receiving.block.clear();
    kob_client::ReadBlock block;
    ClientError error = kob_client::receive_read_block(receiving.waiting, receiving.block, block);
    if (error == ClientError::timeout && receiving.stop)
        return stopped_in_a_wait(receiving);
    if (error != ClientError::none)
        return failed(receiving, error); // FFh: DOS could not read
    if (block.end)
        return request_ended(receiving);
    if (!block.checksum_right)
        return block_arrived_wrong(receiving, block.count);
    return block_arrived(receiving, receiving.block.data() + block.data_at, block.count);
}

// After a read that came whole: the handle must stand at its end.
void check_read_against_handle(Receiving& receiving)
{
    auto info = kob_client::handle_info(receiving.line, receiving.handle);
    if (!info.ok()) {
        receiving.result = line_failure(info.error, receiving.result.bytes);
        return;
    }
    receiving.result.on_drive = info.value.length;
    if (std::string differs = compare_with_handle(info.value, receiving.result.bytes); !differs.empty())
        mismatch(receiving, differs);
}
} // namespace

TransferResult receive_file(const ClientLine& line, uint8_t handle, const BlockSink& sink, Progress& progress,
                            const volatile std::sig_atomic_t& stop, uint64_t from)
{
    Receiving receiving{.line = line, .handle = handle, .sink = sink, .progress = progress, .stop = stop};
    receiving.waiting = stoppable(line, stop);
    // The length now, not the listing's: a file changed since it was
    // listed is read as it is.
    auto info = kob_client::handle_info(line, handle);
    if (!info.ok())
        return line_failure(info.error, 0);
    receiving.expected = info.value.length;
    if (from > 0) {
        if (!receiving.size_known() || from > receiving.expected || from > resume_limit) {
            receiving.result.end = TransferEnd::mismatch;
            receiving.result.detail = "the file is " + bytes_text(info.value.length) + " long, and the part here " +
                                      bytes_text(from);
            return receiving.result;
        }
        auto moved = kob_client::seek(line, handle, 0, static_cast<uint32_t>(from));
        if (moved.ok() && moved.value != from)
            moved.error = ClientError::unexpected;
        if (!moved.ok())
            return line_failure(moved.error, from);
        receiving.result.bytes = from;
    }
    receiving.block.reserve(1 + read_block_limit + 1);
    for (;;) {
        receiving.asked = receiving.next_ask();
        if (ClientError error = begin_read(line, handle, receiving.asked); error != ClientError::none)
            return line_failure(error, receiving.result.bytes);
        receiving.this_request = 0;
        After after = After::next_block;
        while (after == After::next_block)
            after = receive_one_block(receiving);
        if (after == After::ask_again)
            continue;
        if (receiving.result.end == TransferEnd::done)
            check_read_against_handle(receiving);
        return receiving.result;
    }
}

namespace {
// A whole-file write in progress. The block in hand is `buffer[start,
// held)`; everything before it is in the file, which stands at `written`.
struct Sending {
    const ClientLine& line;
    uint8_t handle;
    const BlockSource& source;
    Progress& progress;
    const volatile std::sig_atomic_t& stop;
    TransferResult result{};
    uint8_t buffer[write_block_limit]{};
    size_t start = 0;
    size_t held = 0;
    int tries_left = tries_per_block;
    ClientLine waiting{}; // `line`, whose waits for an answer end at once on a stop

    size_t pending() const { return held - start; }
    uint32_t speed() const { return line.bits_per_second ? line.bits_per_second : default_speed; }
};

TransferResult& send_failed(Sending& sending, ClientError error)
{
    TransferEnd end = error == ClientError::refused ? TransferEnd::refused : TransferEnd::line_failed;
    sending.result.end = end;
    sending.result.error = error;
    return sending.result;
}

TransferResult& send_mismatch(Sending& sending, std::string detail)
{
    sending.result.end = TransferEnd::mismatch;
    sending.result.detail = std::move(detail);
    return sending.result;
}

// Brings the server out of the write after `answer`, which was not 20h, to
// the start of a request. A 21h leaves it waiting for a length byte, which
// F0h ends with the error byte; anything else (FFh, a damaged byte,
// nothing) may have left it anywhere, which finding the request start
// mends without changing a file.
ClientError leave_write(const Sending& sending, const kob_client::Answer<uint8_t>& answer)
{
    if (answer.ok() && answer.value == block_refused) {
        auto aborted = kob_client::write_abort(sending.line, first_abort_length);
        if (aborted.ok())
            return ClientError::none;
        if (aborted.error == ClientError::line_closed)
            return aborted.error;
    }
    return kob_client::find_request_start(sending.line, sending.speed());
}

// Asks where the file stands, once the write has been left, and moves the
// block in hand past what the file already holds of it. False (with the
// result set) when the server's account fits no block boundary kobc knows.
bool learn_position(Sending& sending, bool& advanced)
{
    auto info = kob_client::handle_info(sending.line, sending.handle);
    if (!info.ok()) {
        send_failed(sending, info.error);
        return false;
    }
    sending.result.on_drive = info.value.length;
    uint64_t written = sending.result.bytes;
    uint64_t position = info.value.position;
    if (position >= most_per_request || info.value.length != position || position < written ||
        position > written + sending.pending()) {
        send_mismatch(sending, "the server gives the file as " + bytes_text(info.value.length) +
                                   " long at position " + std::to_string(position) + ", where kobc had " +
                                   bytes_text(written) + " written and " + bytes_text(sending.pending()) +
                                   " on the way");
        return false;
    }
    advanced = position > written;
    sending.start += static_cast<size_t>(position - written);
    sending.result.bytes = position;
    if (sending.start == sending.held)
        sending.start = sending.held = 0;
    return true;
}

// The answer to a block was not 20h: where does the file stand, and the
// write goes on from there. False (with the result set) when it cannot.
bool recover_after_answer(Sending& sending, const kob_client::Answer<uint8_t>& answer)
{
    if (answer.error == ClientError::line_closed) {
        send_failed(sending, answer.error);
        return false;
    }
    if (ClientError error = leave_write(sending, answer); error != ClientError::none) {
        send_failed(sending, error);
        sending.result.closed_after_error_byte =
            error == ClientError::line_closed && answer.error == ClientError::refused;
        return false;
    }
    bool advanced = false;
    if (!learn_position(sending, advanced))
        return false;
    if (sending.stop) {
        // Out of the write already, and the file's length known.
        sending.result.end = TransferEnd::stopped;
        return false;
    }
    sending.tries_left = advanced ? tries_per_block : sending.tries_left - 1;
    if (sending.tries_left == 0) {
        // The same block, refused for its checksum or failed, again and again.
        bool checksum = answer.ok() && answer.value == block_refused;
        ClientError why = answer.ok() ? ClientError::unexpected : answer.error;
        send_failed(sending, checksum ? ClientError::bad_checksum : why);
        if (checksum)
            sending.result.end = TransferEnd::bad_checksum;
        return false;
    }
    auto moved = kob_client::seek(sending.line, sending.handle, 0, static_cast<uint32_t>(sending.result.bytes));
    if (moved.ok() && moved.value != sending.result.bytes)
        moved.error = ClientError::unexpected;
    kob_client::Reply begin = moved.ok() ? kob_client::write_begin(sending.line, sending.handle) : kob_client::Reply{};
    if (!moved.ok() || !begin.ok()) {
        send_failed(sending, moved.ok() ? begin.error : moved.error);
        return false;
    }
    return true;
}

// Ends the write before its data is all sent (a stop, a source that
// failed), and learns how long the file on the drive is.
TransferResult& end_early(Sending& sending, TransferEnd end)
{
    auto aborted = kob_client::write_abort(sending.line, first_abort_length);
    ClientError error = aborted.error;
    if (!aborted.ok() && error != ClientError::line_closed)
        error = kob_client::find_request_start(sending.line, sending.speed());
    if (error != ClientError::none)
        return send_failed(sending, error);
    auto info = kob_client::handle_info(sending.line, sending.handle);
    if (!info.ok())
        return send_failed(sending, info.error);
    sending.result.on_drive = info.value.length;
    sending.result.end = end;
    return sending.result;
}

// After the last block: the handle must show what was sent. The caller's
// requests go with the question.
TransferResult& finish_write(Sending& sending, const Bytes& behind)
{
    if (ClientError error = kob_client::write_end(sending.line); error != ClientError::none)
        return send_failed(sending, error);
    Bytes asked = kob_client::handle_info_request(sending.handle);
    asked.insert(asked.end(), behind.begin(), behind.end());
    if (ClientError error = kob_client::send_bytes(sending.line, asked); error != ClientError::none)
        return send_failed(sending, error);
    auto info = kob_client::receive_handle_info(sending.line);
    // Answered to its end, refused or not: the answers behind it come next.
    sending.result.behind_sent = !behind.empty() && (info.ok() || info.error == ClientError::refused);
    if (!info.ok())
        return send_failed(sending, info.error);
    sending.result.on_drive = info.value.length;
    if (std::string differs = compare_with_handle(info.value, sending.result.bytes); !differs.empty())
        return send_mismatch(sending, differs);
    return sending.result;
}
} // namespace

TransferResult send_file(const ClientLine& line, uint8_t handle, const BlockSource& source, Progress& progress,
                         const volatile std::sig_atomic_t& stop, uint64_t from, const Bytes& behind)
{
    Sending sending{.line = line, .handle = handle, .source = source, .progress = progress, .stop = stop};
    sending.waiting = stoppable(line, stop);
    if (from > 0) {
        auto moved = kob_client::seek(line, handle, 0, static_cast<uint32_t>(std::min(from, resume_limit)));
        if (moved.ok() && (from > resume_limit || moved.value != from))
            moved.error = ClientError::unexpected;
        if (!moved.ok())
            return line_failure(moved.error, 0);
        sending.result.bytes = from;
    }
    kob_client::Reply begin = kob_client::write_begin(line, handle);
    if (!begin.ok())
        return line_failure(begin.error, 0);
    for (;;) {
        if (stop)
            return end_early(sending, TransferEnd::stopped);
        if (sending.held == 0) {
            long got = source(sending.buffer, sizeof sending.buffer);
            if (got < 0)
                return end_early(sending, TransferEnd::local_failed);
            if (got == 0)
                return finish_write(sending, behind);
            sending.held = static_cast<size_t>(got);
        }
        Bytes data(sending.buffer + sending.start, sending.buffer + sending.held);
        auto answer = kob_client::write_block(sending.waiting, data);
        if (answer.ok() && answer.value == block_accepted) {
            sending.result.bytes += data.size();
            sending.result.on_drive = -1; // known again only when the server is asked
            sending.start = sending.held = 0;
            sending.tries_left = tries_per_block;
            progress.update(sending.result.bytes);
            continue;
        }
        if (!recover_after_answer(sending, answer))
            return sending.result;
    }
}

TailCheck drive_bytes_match(const ClientLine& line, uint8_t handle, uint64_t offset, const Bytes& expected,
                            ClientError& error)
{
    auto moved = kob_client::seek(line, handle, 0, static_cast<uint32_t>(std::min(offset, resume_limit)));
    if (moved.ok() && moved.value != offset)
        return TailCheck::differs;
    error = moved.error;
    if (!moved.ok())
        return TailCheck::failed;
    auto read = kob_client::read_file(line, handle, static_cast<uint32_t>(expected.size()));
    error = read.error;
    if (!read.ok())
        return TailCheck::failed;
    return read.value.data == expected ? TailCheck::fits : TailCheck::differs;
}

TailCheck part_is_prefix(const ClientLine& line, uint8_t handle, uint64_t length, const Bytes& tail, uint32_t size,
                         ClientError& error)
{
    if (length > resume_limit || size >= size_beyond_listing)
        return TailCheck::beyond;
    if (length > size)
        return TailCheck::longer;
    TailCheck check = drive_bytes_match(line, handle, length - tail.size(), tail, error);
    if (check != TailCheck::differs)
        return check;
    auto back = kob_client::seek(line, handle, 0, 0);
    error = back.ok() && back.value != 0 ? ClientError::unexpected : back.error;
    return error == ClientError::none ? TailCheck::differs : TailCheck::failed;
}

std::string part_refused_text(TailCheck check, const std::string& whole, const std::string& how)
{
    if (check == TailCheck::beyond)
        return "cannot be continued: a seek reaches 16,777,214 bytes at most in " + whole + "; " + how;
    std::string why = check == TailCheck::longer ? "is longer than " : "ends otherwise than the same bytes of ";
    return why + whole + ", so it is no part of it: " + how;
}

} // namespace kobc

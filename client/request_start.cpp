// Finding the start of a request: the quick check and the recovery.

#include "client/request_start.h"

#include "protocol/wire.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace kob_client {

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint8_t fill_byte = 0xFF;
// FFh first, then a zero time and date for an entry-information set that
// waited for its attribute (which FFh makes one the server refuses).
constexpr uint8_t fill_start[] = {fill_byte, 0x00, 0x00, 0x00, 0x00};
// The longest wait: a write block's data and checksum, then the length byte
// that aborts the write.
constexpr size_t recovery_fill = BlockFormat::write_block_limit + 2;
constexpr size_t quick_fill = sizeof fill_start;
// Read whole from a request's start, or as two pairs from a head's middle.
constexpr uint8_t realign[] = {Code::change_dir, 0x00, fill_byte};
constexpr uint8_t free_space_ask[] = {Code::free_space, 0x00};
constexpr size_t free_space_answer = 5; // the code twice and a long24
constexpr size_t realign_answer = 2;    // the code twice
// Beyond the time the bytes take on the line: the server's own work.
constexpr int answer_allowance_ms = 300;
// The line counts as quiet once nothing came for this long (or for four
// byte times on a slow line).
constexpr int quiet_ms = 100;
constexpr int recovery_tries = 3;
constexpr int bits_per_byte = 10; // start, 8 data, stop

int line_time_ms(size_t bytes, uint32_t bits_per_second)
{
    uint32_t speed = bits_per_second ? bits_per_second : 1;
    return static_cast<int>((bytes * bits_per_byte * 1000 + speed - 1) / speed);
}

int ms_until(Clock::time_point moment)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(moment - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Bytes probe(size_t fill)
{
    Bytes bytes(fill, fill_byte);
    std::copy(std::begin(fill_start), std::end(fill_start), bytes.begin());
    bytes.insert(bytes.end(), std::begin(realign), std::end(realign));
    bytes.insert(bytes.end(), std::begin(free_space_ask), std::end(free_space_ask));
    return bytes;
}

bool ends_with_free_space_answer(const Bytes& bytes)
{
    size_t size = bytes.size();
    return size >= free_space_answer && bytes[size - 5] == Code::free_space && bytes[size - 4] == Code::free_space;
}

// Takes what arrives until the free-space answer stands at the end and the
// line has been quiet since, and not before every byte sent could have been
// read (a slow line still carries the fill while a cut request's output
// already ended). Nothing at all by the deadline is a timeout.
ClientError collect_until_quiet(const ClientLine& line, size_t sent, uint32_t bits_per_second)
{
    Clock::time_point start = Clock::now();
    Clock::time_point all_read = start + std::chrono::milliseconds(line_time_ms(sent, bits_per_second));
    Clock::time_point deadline = all_read + std::chrono::milliseconds(line.timeout_ms + answer_allowance_ms);
    int quiet = std::max(quiet_ms, line_time_ms(4, bits_per_second));
    Bytes seen;
    uint8_t buffer[256];
    for (;;) {
        bool answered = ends_with_free_space_answer(seen);
        int wait = answered ? std::max(quiet, ms_until(all_read)) : ms_until(deadline);
        size_t got = 0;
        Arrival arrival = read_arrived(line, buffer, sizeof buffer, wait, got);
        if (arrival == Arrival::again)
            continue;
        if (arrival == Arrival::closed)
            return ClientError::line_closed;
        if (arrival == Arrival::nothing) {
            if (answered && Clock::now() >= all_read)
                return ClientError::none;
            if (answered)
                continue;
            return seen.empty() ? ClientError::timeout : ClientError::unexpected;
        }
        seen.insert(seen.end(), buffer, buffer + got);
    }
}

// Receives `expected` byte for byte; false at the first that differs.
ClientError expect_bytes(const ClientLine& line, const uint8_t* expected, size_t count, bool& matched)
{
    matched = false;
    for (size_t i = 0; i < count; ++i) {
        Answer<uint8_t> byte = receive_byte(line);
        if (!byte.ok())
            return byte.error;
        if (byte.value != expected[i])
            return ClientError::none;
    }
    matched = true;
    return ClientError::none;
}
} // namespace

ClientError find_request_start(const ClientLine& line, uint32_t bits_per_second)
{
    drain_line(line);
    Bytes sent = probe(quick_fill);
    ClientError error = send_bytes(line, sent);
    if (error != ClientError::none)
        return error;

    // From a request's start: 2F 2F L L L. After one stray byte the change
    // of directory was read whole first: 3F 3F 2F 2F L L L.
    ClientLine quick = line;
    quick.timeout_ms = std::min(line.timeout_ms,
                                line_time_ms(sent.size() + realign_answer + free_space_answer, bits_per_second) +
                                    answer_allowance_ms);
    Answer<uint8_t> first = receive_byte(quick);
    if (first.error == ClientError::line_closed)
        return first.error;
    bool matched = false;
    if (first.ok() && first.value == Code::change_dir) {
        const uint8_t rest_of_realign[] = {Code::change_dir, Code::free_space};
        error = expect_bytes(quick, rest_of_realign, sizeof rest_of_realign, matched);
    } else if (first.ok() && first.value == Code::free_space) {
        matched = true;
    }
    if (error == ClientError::none && matched) {
        const uint8_t code[] = {Code::free_space};
        error = expect_bytes(quick, code, sizeof code, matched);
        Bytes value;
        if (error == ClientError::none && matched)
            error = receive_bytes(quick, 3, value);
        if (error == ClientError::none && matched)
            return ClientError::none;
    }
    if (error == ClientError::line_closed)
        return error;
    return recover_request_start(line, bits_per_second);
}

ClientError recover_request_start(const ClientLine& line, uint32_t bits_per_second)
{
    ClientError error = ClientError::unexpected;
    for (int attempt = 0; attempt < recovery_tries; ++attempt) {
        drain_line(line);
        Bytes sent = probe(recovery_fill);
        error = send_bytes(line, sent);
        if (error != ClientError::none)
            return error;
        error = collect_until_quiet(line, sent.size(), bits_per_second);
        if (error == ClientError::timeout || error == ClientError::line_closed)
            return error; // a server that says nothing to all of it is not there
        if (error != ClientError::none)
            continue;
        // The line is quiet after the answer: a second ask now stands alone.
        error = send_bytes(line, free_space_ask, sizeof free_space_ask);
        if (error != ClientError::none)
            return error;
        Bytes answer;
        error = receive_bytes(line, free_space_answer, answer);
        if (error == ClientError::line_closed)
            return error;
        if (error == ClientError::none && answer[0] == Code::free_space && answer[1] == Code::free_space)
            return ClientError::none;
        error = ClientError::unexpected;
    }
    return error;
}

} // namespace kob_client

#pragma once
// The client side of kob's request protocol, over any file descriptor that
// carries the line (a pseudo-terminal master, a socket, a serial device).
//
// Principles of operation: a ClientLine is the descriptor and a receive
// timeout; it does not own the descriptor. Raw calls send and receive bytes;
// one call per command then speaks the whole exchange of that request: its
// head and body in one piece (the server echoes every head this side sends
// and then reads the whole body, whatever it answers), the server's echo
// and its answer. Every call gives back
// the bytes the server sent for the request and a ClientError: none, the
// server's error byte FFh, a receive that timed out, a read block whose
// checksum is wrong, the line that went away, or a byte the protocol does
// not allow at that point. A call that fails part way leaves the line where
// the failure was found; the caller decides whether to go on.
//
// Wire integers are little-endian: a word is 2 bytes, a long24 3 bytes
// (FF FF FF for anything above 16,777,215).

#include "platform/host/receive_threshold.h"
#include "protocol/wire.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kob_client {

using Bytes = std::vector<uint8_t>;
// 8 + 3 bytes, each part left-aligned and padded with spaces, no dot.
using PackedName = std::array<uint8_t, 11>;

enum class ClientError : uint8_t {
    none,
    refused,      // the server sent the error byte FFh
    timeout,      // nothing arrived within the line's timeout
    bad_checksum, // a read block's checksum does not match its data
    line_closed,  // end of file, hang-up or an I/O error on the line
    unexpected,   // a byte the protocol does not allow here
};

const char* client_error_text(ClientError error);

// Bytes read beyond what a receive asked for. A read takes what has come,
// up to the buffer's size, so a block's count byte and the block behind it
// come in one read where both are there; the next receive starts with
// them.
struct ReceiveBuffer {
    std::array<uint8_t, 256> bytes{};
    size_t start = 0;
    size_t end = 0;
    size_t size() const { return end - start; }
    void clear() { start = end = 0; }
};

struct ClientLine {
    int fd = -1; // the caller's (kobc's connection, a test's line), lent for the exchanges
    int timeout_ms = 5000; // for every single receive
    // Where given, a receive of several bytes lets the descriptor gather
    // them before its wait wakes (see receive_threshold.h); a receive that
    // gets nothing at all within the timeout still times out. Not owned.
    ReceiveThreshold* threshold = nullptr;
    // The serial line's speed: on a terminal or a socket, a receive of
    // several bytes sleeps through their line time first (see
    // gather_deadline.h). 0: no such sleep.
    uint32_t bits_per_second = 0;
    // Where given, every receive reads ahead into it (and takes from it
    // first); without, a read takes no more than the receive wants. Not
    // owned; every receive and drain of the line must go through it.
    ReceiveBuffer* read_ahead = nullptr;
    // Where given, a receive that would wait once the flag is set (by a
    // signal, which also ends the wait in hand) ends as a timeout at once.
    const volatile std::sig_atomic_t* stop = nullptr;
};

// What the server sent for one request, and how it ended.
struct Reply {
    ClientError error = ClientError::none;
    Bytes bytes; // every byte received for the request, echo included
    bool ok() const { return error == ClientError::none; }
};

template <typename T>
struct Answer {
    ClientError error = ClientError::none;
    Bytes bytes;
    T value{};
    bool ok() const { return error == ClientError::none; }
};

// Command codes.
namespace Code = ::CommandCode;

constexpr uint8_t error_byte = 0xFF;


// --- Names -----------------------------------------------------------------

// "readme.txt" -> "README  TXT"; "." and ".." -> dots and spaces. ASCII
// letters are upper-cased, never the second byte of a Shift-JIS pair. A part
// longer than 8 or 3 bytes is cut.
PackedName pack_name(std::string_view name);
// The 11 bytes as they stand, from any buffer of at least 11 bytes.
PackedName packed_from(const uint8_t* bytes);
// "README  TXT" -> "README.TXT"; "MAKEFILE   " -> "MAKEFILE"; "." stays ".".
std::string unpack_name(const PackedName& name);

// --- Raw bytes ---------------------------------------------------------------
// The host's own part of the client, behind this seam with a backend per
// host (cmake/kob_platform.cmake): unix_client_raw_bytes.cpp on every POSIX
// host, through the descriptor and poll.

ClientError send_bytes(const ClientLine& line, const uint8_t* bytes, size_t count);
ClientError send_bytes(const ClientLine& line, const Bytes& bytes);
// Exactly `count` bytes, each within the timeout; appends them to `out`.
ClientError receive_bytes(const ClientLine& line, size_t count, Bytes& out);
Answer<uint8_t> receive_byte(const ClientLine& line);
// True when nothing arrives within `quiet_ms`: the server sent nothing more.
bool line_is_quiet(const ClientLine& line, int quiet_ms);
// Throws away what has arrived and not been read.
void drain_line(const ClientLine& line);

// How one read of what has arrived went.
enum class Arrival : uint8_t {
    bytes,   // some came
    nothing, // none within the timeout
    again,   // a signal ended the wait, or the bytes were gone: look again
    closed,  // end of file, hang-up or an I/O error
};
// Waits up to `timeout_ms` for bytes and reads what has come, up to
// `capacity`, into `buffer` (the count in `got`), past the line's read
// ahead and its threshold.
Arrival read_arrived(const ClientLine& line, uint8_t* buffer, size_t capacity, int timeout_ms, size_t& got);

// --- Handle commands ---------------------------------------------------------

Reply create_file(const ClientLine& line, uint8_t handle, uint8_t drive, uint8_t attribute, const PackedName& name);
Reply open_file(const ClientLine& line, uint8_t handle, uint8_t drive, uint8_t mode, const PackedName& name);
Reply close_file(const ClientLine& line, uint8_t handle);

struct ReadOptions {
    uint8_t code = Code::read; // or Code::read_second_form
    // The block (counted from 0) that is answered with `stop_answer` in
    // place of a space; -1 accepts every block.
    int stop_at_block = -1;
    uint8_t stop_answer = 0x21;
};

struct ReadData {
    Bytes data;                 // the data of every accepted block
    std::vector<size_t> blocks; // the size of every block received
};

// One block of a read as it arrives: its count byte, then its data and
// checksum, all appended to `bytes`. The count byte FFh (the server could
// not read) is refused, a count above the block limit unexpected; the
// block is not answered.
struct ReadBlock {
    bool end = false;   // the count byte 00h: the length reached or the end of the file
    uint8_t count = 0;  // data bytes
    size_t data_at = 0; // where they start in `bytes`
    bool checksum_right = false;
};
ClientError receive_read_block(const ClientLine& line, Bytes& bytes, ReadBlock& block);

// Reads up to `length` bytes (0 to 16,777,215) in blocks. A block with a
// bad checksum is answered 21h (stop) and gives bad_checksum; a stop by
// `options` ends with the server's FFh, reported as refused.
Answer<ReadData> read_file(const ClientLine& line, uint8_t handle, uint32_t length, ReadOptions options = {});

// Writes all of `data` in blocks of `block_size` (1 to 239) and ends the
// transfer. Every block must be answered with a space.
Reply write_file(const ClientLine& line, uint8_t handle, const Bytes& data, size_t block_size = 239);
// The pieces of a write, for exchanges that write_file does not make.
Reply write_begin(const ClientLine& line, uint8_t handle);                 // expects 24h
// Sends one block (length, data, checksum) and receives the answer byte:
// 20h written, 21h refused (a bad checksum), FFh failed (refused).
Answer<uint8_t> write_block(const ClientLine& line, const Bytes& data);
Answer<uint8_t> write_block_with_checksum(const ClientLine& line, const Bytes& data, uint8_t checksum);
ClientError write_end(const ClientLine& line);                          // 00h and one more byte
Answer<uint8_t> write_abort(const ClientLine& line, uint8_t length_byte); // 240..255; expects FFh

struct ByteRead {
    uint8_t count = 0; // 1 for a byte, 0 at the end of the file
    uint8_t byte = 0;
};
Answer<ByteRead> get_byte(const ClientLine& line, uint8_t handle);
Answer<ByteRead> peek_byte(const ClientLine& line, uint8_t handle);
Answer<uint8_t> put_byte(const ClientLine& line, uint8_t handle, uint8_t byte); // the count written
// `offset` goes out as the 24 bits the server takes for the origin.
Answer<uint32_t> seek(const ClientLine& line, uint8_t handle, uint8_t origin, uint32_t offset);

struct HandleInfo {
    uint8_t access_mode = 0;
    uint32_t position = 0;
    uint32_t length = 0;
};
Answer<HandleInfo> handle_info(const ClientLine& line, uint8_t handle);

struct NameInfo {
    PackedName name{};
    uint8_t attribute = 0;
};
Answer<NameInfo> name_info(const ClientLine& line, uint8_t handle);

// --- Requests in flight together --------------------------------------------

// A request's bytes, its head and body, to send several requests in one
// piece and take their answers after: the server reads each request whole
// before it answers it, whatever it answers, and answers them in order. The
// bytes in flight stay below the 240 at which the server's receive ring of
// 256 holds the line.
Bytes request_bytes(uint8_t code, uint8_t second, const Bytes& body);
Bytes close_request(uint8_t handle);
Bytes handle_info_request(uint8_t handle);
Bytes entry_info_set_request(uint8_t drive, const PackedName& name, uint8_t attribute, uint16_t time, uint16_t date);
// The answer of a request sent so: its echo, then the code again or FFh.
Reply receive_answer(const ClientLine& line, uint8_t code);
Answer<HandleInfo> receive_handle_info(const ClientLine& line);

// --- Drive commands ----------------------------------------------------------

struct EntryInfo {
    uint8_t attribute = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
};
Answer<EntryInfo> entry_info_get(const ClientLine& line, uint8_t drive, const PackedName& name);
// Its pieces, for a lookup in flight with other requests.
Bytes entry_info_get_request(uint8_t drive, const PackedName& name);
Answer<EntryInfo> receive_entry_info(const ClientLine& line);
Reply entry_info_set(const ClientLine& line, uint8_t drive, const PackedName& name, uint8_t attribute,
                     uint16_t time, uint16_t date);

struct Found {
    bool found = false; // false: the server answered 02h, nothing matches
    uint16_t index = 0;
    PackedName name{};
};
Answer<Found> find(const ClientLine& line, uint8_t drive, uint8_t mode, int16_t start, const PackedName& pattern);
// Every entry that mode 0 or 80h finds, in index order.
Answer<std::vector<Found>> list_entries(const ClientLine& line, uint8_t drive, const PackedName& pattern,
                                        uint8_t mode = FindMode::forward_all);

Reply rename_entry(const ClientLine& line, uint8_t drive, const PackedName& old_name, const PackedName& new_name);
Reply delete_entry(const ClientLine& line, uint8_t drive, const PackedName& name);
Answer<uint32_t> free_space(const ClientLine& line, uint8_t drive);

// Sends the path and, when `terminator` is not -1, that byte after it (a
// byte at or below 21h or FFh ends the path).
Reply change_dir(const ClientLine& line, uint8_t drive, std::string_view path, int terminator = 0x0D);

} // namespace kob_client

// The client side of the request protocol: raw bytes with a timeout on
// every receive, and one exchange per command.

#include "client/client.h"

#include "platform/dos/dos_names.h"
#include "protocol/wire.h"

#include <algorithm>

namespace kob_client {

namespace {
using namespace BlockFormat;
// The answer byte that find treats as a normal empty result; the general refusal FFh stays an
// error.
constexpr uint8_t nothing_found = 0x02;

// Puts the low byte first, as the wire wants: 1234h goes out as 34 12.
void append_word(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low byte first, and the top 8 bits of the value do not go out. A negative offset cast to 32 bits
// therefore becomes its 24-bit form: FFFFFFFBh, which is -5, is sent as FB FF FF.
void append_long24(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 16) & 0xFF));
}

void append_name(Bytes& out, const PackedName& name) { out.insert(out.end(), name.begin(), name.end()); }

// The reverse of append_word: 34 12 gives 1234h. There is no bounds check, so a caller must first
// have received at least at + 2 bytes.
uint16_t word_at(const Bytes& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The reverse of append_long24, with the top byte of the result zero. The caller must have at + 3
// bytes in hand, which is why the callers decode after a successful receive.
uint32_t long24_at(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16;
}

// Receives one byte into `reply` and gives it in `byte`.
ClientError take_byte(const ClientLine& line, Bytes& reply, uint8_t& byte)
{
    // receive_bytes appends to the reply, so after a success the new byte is the last one. On
    // failure `byte` keeps its old value, and callers set it to 0 beforehand.
    ClientError error = receive_bytes(line, 1, reply);
    if (error == ClientError::none)
        byte = reply.back();
    return error;
}

// Receives the echo of a command code: the code itself, or FFh.
ClientError expect_echo(const ClientLine& line, uint8_t code, Bytes& reply)
{
    uint8_t byte = 0;
    ClientError error = take_byte(line, reply, byte);
    if (error != ClientError::none)
        return error;
    if (byte == code)
        return ClientError::none;
    // The byte that did not match is already in the reply, so a caller can still inspect what
    // arrived in place of the code.
    return byte == error_byte ? ClientError::refused : ClientError::unexpected;
}

// Sends a request's head and its body in one piece and receives the echo.
// The server echoes every head kobc sends (a handle 0 to 15, a drive 0 to
// 2) before it reads the body, and then reads the whole body whatever it
// answers after: no head of kobc's is refused at the head, so the body need
// not wait for the echo, and the line carries the request in one turn. A
// server that quits sends FFh for every byte, which reads as a refusal at
// the echo; the body it never reads ends with it. A head the line damaged
// into another request's makes the server read the body in that request's
// shape; only the open's is then a change (see open_file).
ClientError start_request(const ClientLine& line, uint8_t code, uint8_t second, const Bytes& body, Bytes& reply)
{
    // On success the reply holds the echo alone. The caller still has to receive whatever the
    // command sends after it, or those bytes would be taken for the next request's echo.
    ClientError error = send_bytes(line, request_bytes(code, second, body));
    if (error != ClientError::none)
        return error;
    return expect_echo(line, code, reply);
}

// A request whose only answer is the code repeated or FFh.
Reply simple_request(const ClientLine& line, uint8_t code, uint8_t second, const Bytes& body)
{
    // Sends without going through start_request because receive_answer takes both the echo and the
    // answer. A success therefore leaves the code twice in the reply.
    ClientError error = send_bytes(line, request_bytes(code, second, body));
    if (error != ClientError::none)
        return {error, {}};
    return receive_answer(line, code);
}

// A request answered with the code again and `count` bytes of data; FFh in
// place of the code is a refusal.
template <typename T>
ClientError exchange_with_data(const ClientLine& line, uint8_t code, uint8_t second, const Bytes& body, size_t count,
                               Answer<T>& answer)
{
    // On success the bytes are the echo, the repeated code, then the data, so callers decode from
    // index 2. T is not touched here: the caller fills the value once it has checked the error.
    ClientError error = start_request(line, code, second, body, answer.bytes);
    if (error != ClientError::none)
        return error;
    // The first code showed that the head arrived; this second one is the outcome. FFh at either
    // place gives refused.
    error = expect_echo(line, code, answer.bytes);
    if (error != ClientError::none)
        return error;
    return receive_bytes(line, count, answer.bytes);
}

// Shared by get_byte and peek_byte, which differ in the code sent. These commands do not repeat
// the code after the echo: the count and the byte follow at once, at indexes 1 and 2.
Answer<ByteRead> byte_request(const ClientLine& line, uint8_t code, uint8_t handle)
{
    Answer<ByteRead> answer;
    answer.error = start_request(line, code, handle, {}, answer.bytes);
    if (answer.error != ClientError::none)
        return answer;
    answer.error = receive_bytes(line, 2, answer.bytes);
    if (answer.error != ClientError::none)
        return answer;
    // A count of 1 with FFh is an ordinary data byte, and a count of 0 with another byte is the
    // end of the file without an error. A caller must therefore look at the count before using the
    // byte.
    answer.value.count = answer.bytes[1];
    answer.value.byte = answer.bytes[2];
    // A count of 0 and FFh: the read failed and FFh is the error byte.
    if (answer.value.count == 0 && answer.value.byte == error_byte)
        answer.error = ClientError::refused;
    else if (answer.value.count > 1)
        answer.error = ClientError::unexpected;
    return answer;
}
} // namespace

// Builds the two head bytes and the body behind them. An empty body gives a two-byte request,
// which open_file uses to send its head alone.
Bytes request_bytes(uint8_t code, uint8_t second, const Bytes& body)
{
    Bytes request(body.size() + 2);
    request[0] = code;
    request[1] = second;
    std::copy(body.begin(), body.end(), request.begin() + 2);
    return request;
}

// Takes the echo and then the outcome. Both failures read as refused, but the size of the bytes
// tells them apart: one byte when the echo itself was FFh, two when the request was echoed and
// then refused.
Reply receive_answer(const ClientLine& line, uint8_t code)
{
    Reply reply;
    reply.error = expect_echo(line, code, reply.bytes);
    if (reply.ok())
        reply.error = expect_echo(line, code, reply.bytes);
    return reply;
}

// Returns string literals, so the caller frees nothing. The switch has no default, which lets a
// compiler warn about a new enumerator without a text; the last return covers values outside the
// enumeration.
const char* client_error_text(ClientError error)
{
    switch (error) {
    case ClientError::none:
        return "no error";
    case ClientError::refused:
        return "the server refused the request (error byte FFh)";
    case ClientError::timeout:
        return "no answer from the server in time";
    case ClientError::bad_checksum:
        return "a block arrived with a bad checksum";
    case ClientError::line_closed:
        return "the line went away";
    case ClientError::unexpected:
        return "the server sent a byte the protocol does not allow here";
    }
    return "unknown error";
}

// --- Names -----------------------------------------------------------------

PackedName pack_name(std::string_view name) { return pack_short_name(dos_upper(name)); }

// Copies 11 bytes and looks for no terminator, so the source may be the middle of a received
// answer.
PackedName packed_from(const uint8_t* bytes)
{
    PackedName packed;
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = bytes[i];
    return packed;
}

std::string unpack_name(const PackedName& name) { return unpack_short_name(name.data()); }

// --- Raw bytes ---------------------------------------------------------------

ClientError send_bytes(const ClientLine& line, const Bytes& bytes) { return send_bytes(line, bytes.data(), bytes.size()); }

// On failure the value stays 0, which could also be a received byte, so check ok() before using
// it.
Answer<uint8_t> receive_byte(const ClientLine& line)
{
    Answer<uint8_t> answer;
    answer.error = take_byte(line, answer.bytes, answer.value);
    return answer;
}

// --- Handle commands ---------------------------------------------------------

namespace {
// The 13-byte body that create and open share: drive, one byte, then the 11-byte name. Create
// passes its attribute where open passes its mode.
Bytes bind_body(uint8_t drive, uint8_t mode, const PackedName& name)
{
    Bytes body = {drive, mode};
    append_name(body, name);
    return body;
}
} // namespace

Reply create_file(const ClientLine& line, uint8_t handle, uint8_t drive, uint8_t attribute, const PackedName& name)
{
    return simple_request(line, Code::create, handle, bind_body(drive, attribute, name));
}

// An open's body waits for the echo: one flipped bit makes its code
// create's (21h to 20h), whose body is the same, and the server would then
// empty the file the open was to read. The echo shows such a head before
// the name goes, and kobc stops there; the server, still waiting for a
// drive, takes what comes next for one, and no code byte names a drive.
Reply open_file(const ClientLine& line, uint8_t handle, uint8_t drive, uint8_t mode, const PackedName& name)
{
    Reply reply;
    // The empty body makes this send just the two head bytes. A wrong or missing echo returns
    // below, before a drive or name has gone out.
    reply.error = start_request(line, Code::open, handle, {}, reply.bytes);
    if (reply.error != ClientError::none)
        return reply;
    reply.error = send_bytes(line, bind_body(drive, mode, name));
    // The second code comes after the body and tells whether the open itself succeeded.
    if (reply.error == ClientError::none)
        reply.error = expect_echo(line, Code::open, reply.bytes);
    return reply;
}

// For sending together with other requests; receive_answer with the close code then takes its
// answer.
Bytes close_request(uint8_t handle) { return request_bytes(Code::close, handle, {}); }

Reply close_file(const ClientLine& line, uint8_t handle) { return simple_request(line, Code::close, handle, {}); }

ClientError receive_read_block(const ClientLine& line, Bytes& bytes, ReadBlock& block)
{
    // Clears what an earlier block left, so a caller that reuses the struct does not see an old
    // end mark or checksum result.
    block = ReadBlock{};
    uint8_t count = 0;
    ClientError error = take_byte(line, bytes, count);
    if (error != ClientError::none)
        return error;
    if (count == end_of_read) {
        block.end = true;
        return ClientError::none;
    }
    // Tested before the limit, because a failed read would otherwise be measured as a block size
    // and could be reported as unexpected.
    if (count == error_byte)
        return ClientError::refused;
    if (count > read_block_limit)
        return ClientError::unexpected;
    block.count = count;
    // An offset, not a pointer, since the receive below may move the vector's storage. In
    // read_file the first block has the echo at 0 and its count at 1, so its data starts at 2.
    block.data_at = bytes.size();
    error = receive_bytes(line, size_t{count} + 1, bytes);
    if (error != ClientError::none)
        return error;
    // Taken after the receive, when the storage has stopped moving. The checksum lies right behind
    // the data: with a count of 128 it is data[128].
    const uint8_t* data = bytes.data() + block.data_at;
    // A mismatch is recorded and is not an error here, because the block has still to be answered
    // and that is the caller's part.
    block.checksum_right = block_checksum(data, count) == data[count];
    return ClientError::none;
}

// Sends the request, then takes blocks and answers them one at a time until the count byte 00h, a
// stop or an error. On an error the data accepted so far stays in the answer.
Answer<ReadData> read_file(const ClientLine& line, uint8_t handle, uint32_t length, ReadOptions options)
{
    Answer<ReadData> answer;
    Bytes body = {0x00};
    append_long24(body, length);
    // The chosen code is also the one expected as the echo, so both read forms share this path.
    answer.error = start_request(line, options.code, handle, body, answer.bytes);

    for (int block = 0; answer.error == ClientError::none; ++block) {
        ReadBlock received;
        answer.error = receive_read_block(line, answer.bytes, received);
        if (answer.error != ClientError::none || received.end)
            break;
        // Points into answer.bytes and holds until that vector grows. The path that copies the
        // data below receives nothing in between; the path that receives another byte leaves the
        // loop without using it.
        const uint8_t* data = answer.bytes.data() + received.data_at;
        uint8_t count = received.count;
        // Noted before the block is judged, so a stopped block has its size listed though its data
        // is not kept. Blocks of 128 and 50 with the second stopped give two sizes and 128 bytes
        // of data.
        answer.value.blocks.push_back(count);

        bool checksum_right = received.checksum_right;
        // Blocks count up from 0, so the default of -1 matches none and just a bad checksum stops
        // the read.
        bool stop = block == options.stop_at_block || !checksum_right;
        // A bad checksum takes precedence over the options: such a block is answered with
        // block_refused even when it is also the one to stop at.
        uint8_t reply = stop ? (checksum_right ? options.stop_answer : block_refused) : block_accepted;
        answer.error = send_bytes(line, &reply, 1);
        if (answer.error != ClientError::none)
            break;
        if (stop) {
            // The server ends the request with its error byte.
            uint8_t last = 0;
            answer.error = take_byte(line, answer.bytes, last);
            // After a bad checksum the closing byte is received to clear it from the line, but its
            // value is not judged. After a stop by the options it must be FFh. A receive that
            // fails here keeps its own error.
            if (answer.error == ClientError::none)
                answer.error = checksum_right ? (last == error_byte ? ClientError::refused : ClientError::unexpected)
                                              : ClientError::bad_checksum;
            break;
        }
        answer.value.data.insert(answer.value.data.end(), data, data + count);
    }
    return answer;
}

// After a success the server expects blocks, so the caller goes on with write_block and finishes
// with write_end, or breaks off with write_abort.
Reply write_begin(const ClientLine& line, uint8_t handle)
{
    Reply reply;
    reply.error = start_request(line, Code::write, handle, {}, reply.bytes);
    return reply;
}

// Takes the checksum from the caller, so a deliberately wrong one can be sent to see the server
// refuse the block. write_block computes the matching one.
Answer<uint8_t> write_block_with_checksum(const ClientLine& line, const Bytes& data, uint8_t checksum)
{
    Answer<uint8_t> answer;
    // Sized at once: GCC 12 warns falsely about a push_back then an insert
    // here once the build is fortified.
    Bytes block(data.size() + 2);
    // The length goes out as one byte and shares its range with other signals: 0 ends the transfer
    // and 240 to 255 abort it. The data must therefore hold 1 to 239 bytes, which write_file sees
    // to.
    block.front() = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), block.begin() + 1);
    block.back() = checksum;
    answer.error = send_bytes(line, block);
    if (answer.error != ClientError::none)
        return answer;
    answer.error = take_byte(line, answer.bytes, answer.value);
    // A block refused for its checksum is not an error at this level: the error stays none and the
    // value is block_refused. Callers must compare the value as well as check ok().
    if (answer.error == ClientError::none && answer.value == error_byte)
        answer.error = ClientError::refused;
    else if (answer.error == ClientError::none && answer.value != block_accepted && answer.value != block_refused)
        answer.error = ClientError::unexpected;
    return answer;
}

Answer<uint8_t> write_block(const ClientLine& line, const Bytes& data)
{
    return write_block_with_checksum(line, data, block_checksum(data.data(), data.size()));
}

// Sends the zero length and one more byte and waits for no answer, so success means just that the
// bytes were sent.
ClientError write_end(const ClientLine& line)
{
    const uint8_t end[2] = {0x00, 0x00};
    return send_bytes(line, end, sizeof end);
}

// Here FFh is the expected answer and gives no error, unlike in the other calls, where it means
// refused. The length byte must lie in 240 to 255; a smaller one would announce a block or the
// end.
Answer<uint8_t> write_abort(const ClientLine& line, uint8_t length_byte)
{
    Answer<uint8_t> answer;
    answer.error = send_bytes(line, &length_byte, 1);
    if (answer.error != ClientError::none)
        return answer;
    answer.error = take_byte(line, answer.bytes, answer.value);
    if (answer.error == ClientError::none && answer.value != error_byte)
        answer.error = ClientError::unexpected;
    return answer;
}

Reply write_file(const ClientLine& line, uint8_t handle, const Bytes& data, size_t block_size)
{
    // A block size of 0 would keep the loop below from advancing, and one above the limit would
    // collide with the abort codes. Both become the limit.
    if (block_size == 0 || block_size > write_block_limit)
        block_size = write_block_limit;
    Reply reply = write_begin(line, handle);
    // With 500 bytes and blocks of 239 the loop sends 239, 239 and 22 bytes, from offsets 0, 239
    // and 478.
    for (size_t at = 0; reply.ok() && at < data.size(); at += block_size) {
        size_t size = data.size() - at < block_size ? data.size() - at : block_size;
        Answer<uint8_t> answer = write_block(line, Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                         data.begin() + static_cast<std::ptrdiff_t>(at + size)));
        reply.bytes.insert(reply.bytes.end(), answer.bytes.begin(), answer.bytes.end());
        reply.error = answer.error;
        // A refused block is not sent again. The loop stops and write_end is skipped, so the
        // transfer is still open on the line when the caller gets the error.
        if (reply.ok() && answer.value != block_accepted)
            reply.error = ClientError::unexpected;
    }
    // Empty data skips the loop but still begins and ends the transfer.
    if (reply.ok())
        reply.error = write_end(line);
    return reply;
}

Answer<ByteRead> get_byte(const ClientLine& line, uint8_t handle) { return byte_request(line, Code::get_byte, handle); }

Answer<ByteRead> peek_byte(const ClientLine& line, uint8_t handle) { return byte_request(line, Code::peek_byte, handle); }

// After the echo comes a single byte, the count written. A count of 0 comes back without an error,
// so the caller must check that the value is 1.
Answer<uint8_t> put_byte(const ClientLine& line, uint8_t handle, uint8_t byte)
{
    Answer<uint8_t> answer;
    answer.error = start_request(line, Code::put_byte, handle, {byte}, answer.bytes);
    if (answer.error != ClientError::none)
        return answer;
    answer.error = take_byte(line, answer.bytes, answer.value);
    if (answer.error == ClientError::none && answer.value == error_byte)
        answer.error = ClientError::refused;
    else if (answer.error == ClientError::none && answer.value > 1)
        answer.error = ClientError::unexpected;
    return answer;
}

// The body is the origin and three offset bytes. The 24-bit number in the answer follows the two
// code bytes, hence index 2.
Answer<uint32_t> seek(const ClientLine& line, uint8_t handle, uint8_t origin, uint32_t offset)
{
    Answer<uint32_t> answer;
    Bytes body = {origin};
    append_long24(body, offset);
    answer.error = exchange_with_data(line, Code::seek, handle, body, 3, answer);
    if (answer.ok())
        answer.value = long24_at(answer.bytes, 2);
    return answer;
}

// The body byte 00h asks for the handle's state; name_info sends the same code with 01h and gets a
// different answer.
Bytes handle_info_request(uint8_t handle) { return request_bytes(Code::info, handle, {0x00}); }

// Takes the answer to handle_info_request, whether it was sent alone or among other requests. With
// several in flight, answers must be taken in the order sent, since the bytes carry no handle.
Answer<HandleInfo> receive_handle_info(const ClientLine& line)
{
    Answer<HandleInfo> answer;
    answer.error = expect_echo(line, Code::info, answer.bytes);
    if (answer.ok())
        answer.error = expect_echo(line, Code::info, answer.bytes);
    // Seven bytes follow the two codes: the access mode at 2, the position at 3 to 5 and the
    // length at 6 to 8.
    if (answer.ok())
        answer.error = receive_bytes(line, 7, answer.bytes);
    if (answer.ok()) {
        answer.value.access_mode = answer.bytes[2];
        answer.value.position = long24_at(answer.bytes, 3);
        answer.value.length = long24_at(answer.bytes, 6);
    }
    return answer;
}

Answer<HandleInfo> handle_info(const ClientLine& line, uint8_t handle)
{
    Answer<HandleInfo> answer;
    answer.error = send_bytes(line, handle_info_request(handle));
    // A failed send returns at once; waiting for an answer to it would just run into the timeout.
    return answer.ok() ? receive_handle_info(line) : answer;
}

Answer<NameInfo> name_info(const ClientLine& line, uint8_t handle)
{
    Answer<NameInfo> answer;
    // Twelve bytes are the 11 of the name, at 2 to 12, and the attribute at 13.
    answer.error = exchange_with_data(line, Code::info, handle, {0x01}, 12, answer);
    if (answer.ok()) {
        answer.value.name = packed_from(answer.bytes.data() + 2);
        answer.value.attribute = answer.bytes[13];
    }
    return answer;
}

// --- Drive commands ----------------------------------------------------------

Bytes entry_info_get_request(uint8_t drive, const PackedName& name)
{
    // The first body byte chooses between reading (00h) and setting (01h) under the same command
    // code.
    Bytes body = {0x00};
    append_name(body, name);
    return request_bytes(Code::entry_info, drive, body);
}

Answer<EntryInfo> receive_entry_info(const ClientLine& line)
{
    Answer<EntryInfo> answer;
    answer.error = expect_echo(line, Code::entry_info, answer.bytes);
    if (answer.ok())
        answer.error = expect_echo(line, Code::entry_info, answer.bytes);
    // Eight bytes follow the two codes: attribute at 2, time at 3 and 4, date at 5 and 6, size at
    // 7 to 9.
    if (answer.ok())
        answer.error = receive_bytes(line, 8, answer.bytes);
    if (answer.ok()) {
        answer.value.attribute = answer.bytes[2];
        answer.value.time = word_at(answer.bytes, 3);
        answer.value.date = word_at(answer.bytes, 5);
        answer.value.size = long24_at(answer.bytes, 7);
    }
    return answer;
}

Answer<EntryInfo> entry_info_get(const ClientLine& line, uint8_t drive, const PackedName& name)
{
    Answer<EntryInfo> answer;
    answer.error = send_bytes(line, entry_info_get_request(drive, name));
    return answer.ok() ? receive_entry_info(line) : answer;
}

// The time goes before the date, as in the answer of a lookup. The body is 1 + 11 + 1 + 2 + 2 = 17
// bytes, so the whole request takes 19 of the bytes allowed in flight.
Bytes entry_info_set_request(uint8_t drive, const PackedName& name, uint8_t attribute, uint16_t time, uint16_t date)
{
    Bytes body = {0x01};
    append_name(body, name);
    body.push_back(attribute);
    append_word(body, time);
    append_word(body, date);
    return request_bytes(Code::entry_info, drive, body);
}

Reply entry_info_set(const ClientLine& line, uint8_t drive, const PackedName& name, uint8_t attribute,
                     uint16_t time, uint16_t date)
{
    ClientError error = send_bytes(line, entry_info_set_request(drive, name, attribute, time, date));
    if (error != ClientError::none)
        return {error, {}};
    return receive_answer(line, Code::entry_info);
}

// Looks for one entry from `start` on. No match is a success with found false, so callers must
// test both ok() and found.
Answer<Found> find(const ClientLine& line, uint8_t drive, uint8_t mode, int16_t start, const PackedName& pattern)
{
    Answer<Found> answer;
    Bytes body = {mode};
    // The cast keeps the bits of a negative start: -1 goes out as FF FF.
    append_word(body, static_cast<uint16_t>(start));
    append_name(body, pattern);
    answer.error = start_request(line, Code::find, drive, body, answer.bytes);
    uint8_t first = 0;
    // Read as a plain byte and not through expect_echo, which would report the answer for no match
    // as unexpected.
    if (answer.error == ClientError::none)
        answer.error = take_byte(line, answer.bytes, first);
    if (answer.error != ClientError::none)
        return answer;
    if (first == nothing_found)
        return answer; // found stays false
    if (first == error_byte) {
        answer.error = ClientError::refused;
        return answer;
    }
    if (first != Code::find) {
        answer.error = ClientError::unexpected;
        return answer;
    }
    // Thirteen bytes follow the two codes: the index at 2 and 3, and the name at 4 to 14.
    answer.error = receive_bytes(line, 13, answer.bytes);
    if (answer.ok()) {
        answer.value.found = true;
        answer.value.index = word_at(answer.bytes, 2);
        answer.value.name = packed_from(answer.bytes.data() + 4);
    }
    return answer;
}

// Repeats find until it reports no match or fails. After a failure the entries found so far are
// returned with the error, so a partial list shows only through ok(). The bytes collect the
// answers of the successive searches.
Answer<std::vector<Found>> list_entries(const ClientLine& line, uint8_t drive, const PackedName& pattern, uint8_t mode)
{
    Answer<std::vector<Found>> answer;
    int16_t start = 0;
    for (;;) {
        Answer<Found> one = find(line, drive, mode, start, pattern);
        answer.bytes.insert(answer.bytes.end(), one.bytes.begin(), one.bytes.end());
        answer.error = one.error;
        if (!one.ok() || !one.value.found)
            return answer;
        answer.value.push_back(one.value);
        // Goes one past the entry just found, as starting at its own index would find it again:
        // after index 5 the next search starts at 6.
        start = static_cast<int16_t>(one.value.index + 1);
    }
}

// The two names go back to back as 22 bytes with nothing to mark them, so the old one must come
// first.
Reply rename_entry(const ClientLine& line, uint8_t drive, const PackedName& old_name, const PackedName& new_name)
{
    Bytes body;
    append_name(body, old_name);
    append_name(body, new_name);
    return simple_request(line, Code::rename, drive, body);
}

Reply delete_entry(const ClientLine& line, uint8_t drive, const PackedName& name)
{
    Bytes body;
    append_name(body, name);
    return simple_request(line, Code::remove, drive, body);
}

// The wire shows sizes above 16,777,215 as FF FF FF, so that result means at least this much
// space.
Answer<uint32_t> free_space(const ClientLine& line, uint8_t drive)
{
    Answer<uint32_t> answer;
    answer.error = exchange_with_data(line, Code::free_space, drive, {}, 3, answer);
    if (answer.ok())
        answer.value = long24_at(answer.bytes, 2);
    return answer;
}

// The path goes out as it stands, without the upper-casing and padding of pack_name. No length is
// sent: the server finds the end by the terminator, so "AB" goes as 41 42 0D by default.
Reply change_dir(const ClientLine& line, uint8_t drive, std::string_view path, int terminator)
{
    Bytes body(path.begin(), path.end());
    // An int, so that -1 can mean no terminator while the byte values 0 to 255 stay usable. With
    // -1 the path itself must contain a byte that ends it, or the server goes on reading.
    if (terminator >= 0)
        body.push_back(static_cast<uint8_t>(terminator));
    return simple_request(line, Code::change_dir, drive, body);
}

} // namespace kob_client

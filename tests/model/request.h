#pragma once
// One client request of the model-based test, in abstract form: what the
// client means to do, not yet its bytes. The bytes follow from the request
// and the state the model is in (how many blocks a read has, where a write
// stops), so that a shortened sequence still sends well-formed requests.

#include "model/dos_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace model {

enum class RequestKind : uint8_t {
    create,
    open,
    close,
    read,
    write,
    get_byte,
    peek_byte,
    put_byte,
    seek,
    handle_info,
    entry_get,
    entry_set,
    find,
    rename,
    remove,
    free_space,
    change_dir,
    invalid_head, // two bytes that are no request
    key,          // a key pressed at the server's console between requests
    // Events that no model foresees, by which the test shows that it
    // catches a difference: ESC pressed without the model being told, and
    // a file changed on disk behind the server's back.
    unannounced_key,
    host_change,
};

struct WriteBlock {
    Bytes data; // 1 to 239 bytes
    bool wrong_checksum = false;
};

struct Request {
    RequestKind kind = RequestKind::invalid_head;
    uint8_t code = 0;   // read: 23h or 27h (the second form)
    uint8_t target = 0; // the second byte: a handle number or a drive index
    uint8_t drive = 0;  // create and open: the drive byte of the body
    // create: the attribute; open: the access mode; find: the search mode;
    // seek: the origin; handle and entry information: the sub-function
    uint8_t mode = 0;
    Name name = blank_name();
    Name new_name = blank_name(); // rename
    uint32_t value = 0;           // read: the length; seek: the offset; find: the start index
    uint8_t spare = 0;            // read: the ignored byte; write: the byte after the end; key: the key

    // read: the block (counted from 0) that the client answers with
    // stop_answer instead of a space; -1 for none
    int stop_block = -1;
    uint8_t stop_answer = '!';

    // write: the blocks, then end_length: 0 ends the transfer, 240 or more aborts it
    std::vector<WriteBlock> blocks;
    uint8_t end_length = 0;

    // The operator quits in the middle: a read's block stop_block is not
    // answered, a write's block cut_block is sent only up to cut_bytes of
    // its data (all of it, but not its checksum, when cut_bytes is its
    // length), or a put byte's byte is not sent; then "q" is pressed. Only
    // the last request of a session.
    bool quit_at_cut = false;
    int cut_block = -1;
    size_t cut_bytes = 0;

    // entry information, set
    uint8_t attribute = 0;
    uint16_t time = 0;
    uint16_t date = 0;

    // change directory: the path text and the byte that ends it (none when
    // the text is 127 bytes long); invalid: the two bytes
    Bytes text;
    bool terminated = true;
    uint8_t terminator = 0;
    Bytes tail; // change directory: bytes after an unterminated text, read as further requests
};

std::string describe(const Request& request);

} // namespace model

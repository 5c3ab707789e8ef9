#pragma once
// Finding the start of a request again: a client that comes to a server it
// knows nothing about (a stray byte on the line, a client killed in the
// middle of a request) brings it to the point where the next byte it reads
// is the first byte of a request, with the protocol's own requests, and
// without changing a file.
//
// Principles of operation. What is sent starts with the fill FFh 00h 00h
// 00h 00h (then FFh bytes, in the recovery). Its first byte lands in
// whatever the server waits for, and ends it or is dropped:
//   - a head's first byte: no command; paired with the next byte, dropped;
//   - a head's second byte: above every handle (0-15) and drive (0-2): the
//     pair is dropped, also for create and open, whose body is not read;
//   - the drive, mode or name of create and open, the names of entry
//     information, find, rename and delete: no drive, and no name holds it
//     (create and rename refuse it, no listed name has it, so open, delete,
//     rename and entry information find nothing): refused once read;
//   - the sub-function of entry and handle information, the mode of find,
//     the origin of a seek: none of theirs: refused;
//   - the attribute of an entry-information set: one with the volume and
//     directory bits, refused; the zeros after it are a time and date that
//     the server leaves alone;
//   - the path of a change of directory: it ends the path;
//   - the answer to a read block: a stop; a read's length: a read of at
//     most one block, which the next byte that is not 20h stops;
//   - a write block's length: an abort; its data and checksum: at most 239
//     data bytes and the checksum, after which the server answers and waits
//     for the next length, which FFh aborts (00h ends the write).
// So 241 bytes (BlockFormat::write_block_limit + 2) leave the server
// waiting for the first or the second byte of a head, and pairs of fill
// bytes, which are no request, keep it there. Then 3Fh 00h FFh is read
// either from a head's start as a change of directory of drive A with an
// empty path (a re-read of the drive, answered 3Fh 3Fh) or, from a head's
// second byte, as two pairs that are no request. Either way the next byte
// starts a request: a free-space request of drive A (2Fh 00h), answered
// 2Fh 2Fh and three bytes, the last thing the server sends.
//
// What no client byte can undo: a write block cut inside its data ends
// with a checksum over bytes the client never saw, which comes right once
// in 256 (the server refuses such a block itself where its line tells one
// client from the next); the data byte of a put byte is written; an
// entry-information set cut after its attribute takes the fill as its time
// and date; a change of directory cut inside its path goes to the part that
// came (a drive's directory, no file). Each needs a request cut inside its
// body, which kobc never leaves: a body and a block go out in one write.

#include "client/client.h"

#include <cstdint>

namespace kob_client {

// The quick check before a client's first request: the fill's five bytes,
// the change of directory and the free-space request. A server at the start
// of a request, or one stray byte after it, answers at once (10 bytes out,
// 5 or 7 back: about 8 ms at 19,200 bit/s). Any other answer, or none
// within the time those bytes take on the line and an allowance, calls
// recover_request_start. `bits_per_second` is the line's speed. Answers
// none when the server is at the start of a request now, timeout when it
// never answered, line_closed, or unexpected when it answered but never as
// the recovery asks.
ClientError find_request_start(const ClientLine& line, uint32_t bits_per_second);

// The recovery itself: the whole fill, the change of directory and the
// free-space request; then, once the line has been quiet after the
// free-space answer, that request once more, whose answer must come alone.
// Tried three times.
ClientError recover_request_start(const ClientLine& line, uint32_t bits_per_second);

} // namespace kob_client

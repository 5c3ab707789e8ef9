#pragma once
// The link primitives: single bytes, 16-bit words and 24-bit values on
// channel 0, least significant byte first, with the console keys watched
// while they wait. Every byte the server exchanges with the client passes
// here.

#include <cstdint>

constexpr uint8_t error_byte = 0xFF;
constexpr uint32_t long24_max = 0xFFFFFF;

// Set to 1 and never cleared. Once quitting, every byte sent is the error
// byte and a read with nothing received answers -1 at once.
extern int16_t quit_flag;
// -M: no command marks, failure lines or progress marks ("@" still shows).
extern int16_t marks_off;

int16_t link_get_byte();
// The low 8 bits of link_get_byte: a byte that never came (once quitting) is FFh.
inline uint8_t link_get_byte_value() { return static_cast<uint8_t>(link_get_byte()); }
void link_put_byte(uint8_t byte);
// The next `count` bytes come in one piece (a block and its checksum), and
// nothing is sent before they are all here: the waits for them may wake
// once for the piece rather than once per byte that arrives.
void link_expect(uint16_t count);
uint16_t link_get_word();
void link_put_word(uint16_t value);
uint32_t link_get_long24();
// Wider values (a file past 16 MiB or 4 GiB) go out as FF FF FF.
void link_put_long24(uint64_t value);

// The client's end. Where the line tells clients apart, the port shows
// where one client's bytes end (sio_client_end), once they are all
// received. A read that finds the ring empty there sees the end: from then
// on every read answers -1 at once and nothing is sent, so the request in
// hand runs to its end without waiting, and, since it is interrupted,
// changes no file (its bytes never came whole). The request loop takes the
// end between requests; only then can the next client's bytes come.
bool link_request_interrupted();
// client_end_none while no end was seen, else how the client ended.
int16_t link_client_end();
// Takes the end: the link reads and sends again.
void link_next_client();

// Looks at the keyboard once: Q, q and Ctrl-C set the quit flag, ESC sends
// one error byte. Answers the quit flag.
int16_t poll_console();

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
uint16_t link_get_word();
void link_put_word(uint16_t value);
uint32_t link_get_long24();
void link_put_long24(uint32_t value);

// Marks the start of a request. A line that goes away after it (a pulled
// cable, a client that left) interrupts the request: the bytes still to come
// are another connection's, so nothing the request asks may change a file.
void link_begin_request();
bool link_request_interrupted();

// Looks at the keyboard once: Q, q and Ctrl-C set the quit flag, ESC sends
// one error byte. Answers the quit flag.
int16_t poll_console();

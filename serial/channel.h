#pragma once
// The serial channel interface: channel 0 is the PC-9801's built-in RS-232C
// port, 1 and 2 are the two channels of an extension board. Every operation
// takes the channel number first. The driver keeps no "open" state: callers
// open a channel once, use it, and close it once.

#include "serial/link_config.h"

#include <cstdint>

[[nodiscard]] int16_t sio_open(int16_t channel, const LinkConfig& config);
[[nodiscard]] int16_t sio_close(int16_t channel);
int16_t sio_getc(int16_t channel);
int16_t sio_putc(int16_t channel, uint8_t byte);
uint16_t sio_rx_count(int16_t channel);
uint16_t sio_tx_count(int16_t channel);
// The caller is about to wait for `count` bytes in all, the ring's among
// them, and answers nothing before they are there: the machine may gather
// them before it wakes the caller's wait, rather than waking for each. It
// holds for the next wait only, so a caller that waits asks again each time.
void sio_expect(int16_t channel, uint16_t count);
[[nodiscard]] int16_t sio_set_format(int16_t channel, int16_t speed_index, uint8_t mode_byte);
uint16_t sio_status(int16_t channel);
void sio_send_break(int16_t channel);
void sio_reset_error(int16_t channel);
int16_t sio_break_seen(int16_t channel);

// Where the far end's client ended: a framing error without a character,
// DSR off with it when the line went away too. The port shows it only once
// every byte the client sent has been received, and holds the next
// client's bytes back until sio_reset_error takes it.
constexpr int16_t client_end_none = 0;   // the client is there, or the line cannot tell
constexpr int16_t client_end_closed = 1; // it closed its end of a line that stays
constexpr int16_t client_end_gone = 2;   // the line went away with it
int16_t sio_client_end(int16_t channel);

// Flow lines of channel 0: the interrupt handler drops them, sio_getc raises them.
void sio_flow_off();
void sio_flow_on();

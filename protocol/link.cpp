// The link primitives on channel 0. Each wait is a busy loop on the ring
// counts that polls the keyboard; the DOS input status sleeps in the idle
// wait when no key is waiting, so the loop costs nothing while idle.

#include "protocol/link.h"

#include "serial/channel.h"

int16_t quit_flag = 0;
int16_t marks_off = 0;

namespace {
constexpr int16_t link_channel = 0;
int16_t client_end_seen = client_end_none;
uint16_t expected_bytes = 0; // of the piece link_expect announced, not yet read
} // namespace

bool link_request_interrupted() { return client_end_seen != client_end_none; }

int16_t link_client_end() { return client_end_seen; }

void link_next_client()
{
    if (client_end_seen == client_end_none)
        return;
    client_end_seen = client_end_none;
    expected_bytes = 0;
    sio_reset_error(link_channel);
}

int16_t link_get_byte()
{
    // The ring is looked at before the keyboard: while bytes keep arriving
    // the keyboard is not polled. Once quitting, or once the client has
    // gone, nothing is waited for.
    while (sio_rx_count(link_channel) == 0) {
        if (quit_flag || client_end_seen != client_end_none)
            break;
        // The port shows the end only once every byte before it is in the
        // ring: with the ring still empty, the client has sent its last.
        int16_t end = sio_client_end(link_channel);
        if (end != client_end_none && sio_rx_count(link_channel) == 0) {
            client_end_seen = end;
            break;
        }
        if (expected_bytes > 1)
            sio_expect(link_channel, expected_bytes);
        if (poll_console())
            break;
    }
    if (client_end_seen != client_end_none)
        return -1;
    if (expected_bytes > 0)
        --expected_bytes;
    return sio_getc(link_channel);
}

void link_expect(uint16_t count) { expected_bytes = count; }

void link_put_byte(uint8_t byte)
{
    if (client_end_seen != client_end_none)
        return; // nobody is there to answer
    // One byte in flight: every byte waits until the ones before it have
    // left the ring.
    while (sio_tx_count(link_channel) != 0) {
        if (quit_flag || poll_console())
            break;
    }
    if (quit_flag)
        byte = error_byte;
    sio_putc(link_channel, byte); // once quitting, a byte with no room is dropped
}

uint16_t link_get_word()
{
    uint8_t low = static_cast<uint8_t>(link_get_byte());
    uint8_t high = static_cast<uint8_t>(link_get_byte());
    return static_cast<uint16_t>(low | high << 8);
}

void link_put_word(uint16_t value)
{
    link_put_byte(static_cast<uint8_t>(value & 0xFF));
    link_put_byte(static_cast<uint8_t>(value >> 8));
}

uint32_t link_get_long24()
{
    uint32_t low = link_get_word();
    uint32_t high = static_cast<uint8_t>(link_get_byte());
    return low | high << 16;
}

void link_put_long24(uint64_t value)
{
    if (value > long24_max)
        value = long24_max; // a position or length past 16 MiB, also past 4 GiB, goes out as FF FF FF
    link_put_word(static_cast<uint16_t>(value & 0xFFFF));
    link_put_byte(static_cast<uint8_t>(value >> 16));
}

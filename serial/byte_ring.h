#pragma once
// A ring of bytes in caller-supplied storage, shared by the main line and an
// interrupt handler without a lock: the handler owns one position, the main
// line the other, and each is one 16-bit word written in one access.
//
// Positions are offsets from ring_base. The ring is empty when they are
// equal and full when advancing write_pos would make them equal, so it holds
// at most ring_size - 1 bytes. On a flat host address space the storage needs
// no recorded segment.

#include <cstdint>

struct ByteRing {
    uint8_t* ring_base = nullptr;
    uint16_t ring_size = 0;
    uint16_t read_pos = 0;  // next byte to take out
    uint16_t write_pos = 0; // where the next byte goes in
};

inline void ring_init(ByteRing& ring, uint8_t* storage, uint16_t size)
{
    ring.ring_base = storage;
    ring.ring_size = size;
    ring.read_pos = 0;
    ring.write_pos = 0;
}

inline uint16_t ring_advance(const ByteRing& ring, uint16_t position)
{
    uint16_t next = position + 1;
    return next == ring.ring_size ? 0 : next;
}

// Every count of the driver uses this one formula.
inline uint16_t ring_count(const ByteRing& ring)
{
    if (ring.write_pos >= ring.read_pos)
        return ring.write_pos - ring.read_pos;
    return ring.write_pos - ring.read_pos + ring.ring_size;
}

// Flow-control marks of a receive ring: the lines drop above the high mark
// and rise again at or below the low mark (240 and 192 for 256 bytes).
inline uint16_t ring_high_mark(const ByteRing& ring) { return ring.ring_size - (ring.ring_size >> 4); }
inline uint16_t ring_low_mark(const ByteRing& ring) { return ring.ring_size - (ring.ring_size >> 2); }

// Takes the byte at read_pos; -1 when the ring is empty.
inline int16_t ring_take(ByteRing& ring)
{
    if (ring.read_pos == ring.write_pos)
        return -1;
    uint8_t byte = ring.ring_base[ring.read_pos];
    ring.read_pos = ring_advance(ring, ring.read_pos);
    return byte;
}

// Stores a byte at write_pos; false when the ring is full.
inline bool ring_put(ByteRing& ring, uint8_t byte)
{
    uint16_t next = ring_advance(ring, ring.write_pos);
    if (next == ring.read_pos)
        return false;
    ring.ring_base[ring.write_pos] = byte;
    ring.write_pos = next;
    return true;
}

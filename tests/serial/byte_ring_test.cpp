/*
 * Checks that a ring's count is write minus read, modulo its size: 10 to 20 gives 10, 255 to 0
 * gives 1.
 */
#include "serial/byte_ring.h"

#include <gtest/gtest.h>

TEST(ByteRing, CountsWithAndWithoutWrap)
{
    uint8_t storage[256];
    ByteRing ring;
    ring_init(ring, storage, 256);
    EXPECT_EQ(ring_count(ring), 0);
    ring.read_pos = 10;
    ring.write_pos = 20;
    EXPECT_EQ(ring_count(ring), 10);
    ring.read_pos = 255;
    ring.write_pos = 0;
    EXPECT_EQ(ring_count(ring), 1);
}

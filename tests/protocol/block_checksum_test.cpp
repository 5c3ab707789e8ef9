// The checksum of a read or write block, against sums worked out by hand:
// the client and the server share the function, so a test that only
// compares their answers could never see it go wrong.

#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BlockChecksum, IsTheDataBytesSumModulo256)
{
    struct Case {
        std::vector<uint8_t> data;
        uint8_t sum;
    };
    std::vector<uint8_t> full_block(239, 0xFF); // 239 x FFh = 238 x 100h + 11h
    std::vector<uint8_t> late_byte(239, 0x00);
    late_byte[238] = 0x5A; // a byte past 200 counts as much as the first
    std::vector<uint8_t> counting(128);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<uint8_t>(i); // 0 + ... + 127 = 8128 = 1FC0h
    const Case cases[] = {
        {{}, 0x00},
        {{0x41}, 0x41},
        {{0x80, 0x80}, 0x00},
        {{0xFF, 0x02}, 0x01},
        {{'H', 'E', 'L', 'L', 'O'}, 0x74}, // 48h+45h+4Ch+4Ch+4Fh = 174h
        {full_block, 0x11},
        {late_byte, 0x5A},
        {counting, 0xC0},
    };
    for (const Case& one : cases)
        EXPECT_EQ(block_checksum(one.data.data(), one.data.size()), one.sum) << one.data.size() << " bytes";
}

} // namespace

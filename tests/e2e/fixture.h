#pragma once
// What the end-to-end tests share: three served temporary directories, the
// server on them, and short ways to write bytes and names.

#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace e2e {

using kob_client::Answer;
using kob_client::ClientError;
using kob_client::PackedName;
using kob_client::Reply;

inline Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values)
        out.push_back(static_cast<uint8_t>(value));
    return out;
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string hex(const Bytes& data)
{
    std::string text;
    char byte[4];
    for (uint8_t value : data) {
        std::snprintf(byte, sizeof byte, "%02X ", value);
        text += byte;
    }
    return text;
}

inline PackedName name(std::string_view dos_name) { return kob_client::pack_name(dos_name); }

// 11 bytes exactly as given, for names that pack_name would not make.
inline PackedName raw_name(std::string_view eleven)
{
    PackedName packed;
    packed.fill(' ');
    for (size_t i = 0; i < packed.size() && i < eleven.size(); ++i)
        packed[i] = static_cast<uint8_t>(eleven[i]);
    return packed;
}

// A run of `count` bytes in which every value appears, in a fixed order.
inline Bytes pattern_bytes(size_t count, unsigned seed = 1)
{
    Bytes out(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(state >> 16);
    }
    return out;
}

// For the tests of a disk that fills (a small file system, a file-size
// limit): writes blocks of 239 pattern bytes on `handle`, their seeds
// counting up from `first_seed`, until the server refuses one.
// `acknowledged` gets the blocks the server took, `sent` every block sent.
// Fails when `limit` bytes went without a refusal.
inline void write_until_refused(const kob_client::ClientLine& line, uint8_t handle, unsigned first_seed, size_t limit,
                                Bytes& acknowledged, Bytes& sent)
{
    constexpr size_t block_size = 239;
    ASSERT_TRUE(kob_client::write_begin(line, handle).ok());
    for (unsigned block = 0; sent.size() < limit; ++block) {
        Bytes data = pattern_bytes(block_size, first_seed + block);
        sent.insert(sent.end(), data.begin(), data.end());
        Answer<uint8_t> answer = kob_client::write_block(line, data);
        if (answer.error == ClientError::refused)
            return;
        ASSERT_TRUE(answer.ok()) << kob_client::client_error_text(answer.error);
        ASSERT_EQ(answer.value, 0x20);
        acknowledged.insert(acknowledged.end(), data.begin(), data.end());
    }
    FAIL() << "the disk never filled";
}

// Three served directories, drives A:, B: and C: (mounted as A:, B:, D:).
class ServedDrives : public testing::Test {
protected:
    TempDir a, b, c;
    std::unique_ptr<Server> server;

    void start(ServerOptions options = {})
    {
        if (options.directories.empty())
            options.directories = {a.path(), b.path(), c.path()};
        server = std::make_unique<Server>(std::move(options));
        ASSERT_TRUE(server->started()) << "console: " << server->console() << "\nerrors: " << server->errors();
    }

    // Every test ends with the server ending well: a crash or a sanitizer's
    // report shows here.
    void TearDown() override
    {
        if (!server)
            return;
        EXPECT_EQ(server->stop(), 0) << "errors: " << server->errors();
    }

    const kob_client::ClientLine& line() const { return server->line(); }

    // Console bytes written from `from` on.
    std::string console_from(size_t from) const
    {
        std::string whole = server->console();
        return whole.size() > from ? whole.substr(from) : std::string();
    }
    size_t console_size() const { return server->console().size(); }
};

} // namespace e2e

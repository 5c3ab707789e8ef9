// Requests as kobc sends them, through the real server: each head with its
// body in one piece, refused or not, and several requests in flight before
// their answers. A request refused after its body has come whole answers
// its echo and the error byte, and the next request is read from its own
// first byte; requests sent together are answered whole and in order,
// whatever the one before them answered.

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace kob_client;

class RequestsInFlight : public ServedDrives {
protected:
    // Sends `request` as one piece and answers the `count` bytes that come.
    Bytes answer_to(const Bytes& request, size_t count)
    {
        Bytes got;
        EXPECT_EQ(send_bytes(line(), request), ClientError::none);
        EXPECT_EQ(receive_bytes(line(), count, got), ClientError::none) << hex(got);
        return got;
    }

    // The server is at the start of a request: a free-space request is
    // answered at once with its code twice, and nothing else is waiting.
    void expect_in_step()
    {
        Answer<uint32_t> space = free_space(line(), 0);
        EXPECT_TRUE(space.ok()) << client_error_text(space.error) << " " << hex(space.bytes);
        EXPECT_TRUE(line_is_quiet(line(), 50));
    }
};

Bytes name_bytes(std::string_view dos_name)
{
    PackedName packed = name(dos_name);
    return Bytes(packed.begin(), packed.end());
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(RequestsInFlight, ARequestRefusedAfterItsBodyLeavesTheServerAtTheNextRequest)
{
    a.write("THERE.TXT", "there");
    a.write("OTHER.TXT", "other");
    start();
    struct Case {
        const char* what;
        Bytes request;
    };
    const Case cases[] = {
        {"entry information of a name not listed", joined({{0x2B, 0x00, 0x00}, name_bytes("NOPE.TXT")})},
        {"an entry-information set of a name not listed",
         joined({{0x2B, 0x00, 0x01}, name_bytes("NOPE.TXT"), {0x20, 0x00, 0x21, 0x00, 0x21}})},
        {"a delete of a name not listed", joined({{0x2E, 0x00}, name_bytes("NOPE.TXT")})},
        {"a rename onto a name that is there", joined({{0x2D, 0x00}, name_bytes("THERE.TXT"), name_bytes("OTHER.TXT")})},
        {"a create of a name that is no DOS name", joined({{0x20, 0x03, 0x00, 0x20}, bytes("A*B     TXT")})},
        {"an open of a name not listed", joined({{0x21, 0x04, 0x00, 0x01}, name_bytes("NOPE.TXT")})},
        {"a seek on a handle never opened", {0x29, 0x05, 0x00, 0x10, 0x00, 0x00}},
        {"a handle information of a handle never opened", {0x2A, 0x06, 0x00}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(hex(answer_to(test.request, 2)), hex(bytes({test.request[0], 0xFF})));
        expect_in_step();
    }
    EXPECT_EQ(a.read("THERE.TXT"), bytes("there"));
    EXPECT_EQ(a.read("OTHER.TXT"), bytes("other"));
}

// A put's ending as kobc sends it: after the write, its end, the handle
// information, the close, the date and a look that the drive lists the new
// file go in one piece; then the rename.
TEST_F(RequestsInFlight, RequestsSentTogetherAreAnsweredWholeAndInOrder)
{
    start();
    ASSERT_TRUE(create_file(line(), 0, 0, 0x20, name("NEW.TMP")).ok());
    ASSERT_TRUE(write_begin(line(), 0).ok());
    ASSERT_EQ(write_block(line(), bytes("data")).value, 0x20);
    Bytes together = joined({{0x00, 0x00}, handle_info_request(0), close_request(0),
                             entry_info_set_request(0, name("NEW.TMP"), 0x20, 0x0021, 0x0021),
                             entry_info_get_request(0, name("NEW.TMP"))});
    ASSERT_EQ(send_bytes(line(), together), ClientError::none);
    Answer<HandleInfo> info = receive_handle_info(line());
    ASSERT_TRUE(info.ok()) << hex(info.bytes);
    EXPECT_EQ(info.value.length, 4u);
    EXPECT_EQ(info.value.position, 4u);
    EXPECT_TRUE(receive_answer(line(), 0x22).ok());
    EXPECT_TRUE(receive_answer(line(), 0x2B).ok());
    Answer<EntryInfo> listed = receive_entry_info(line());
    ASSERT_TRUE(listed.ok()) << hex(listed.bytes);
    EXPECT_EQ(listed.value.size, 4u);
    EXPECT_EQ(listed.value.date, 0x0021);
    EXPECT_EQ(listed.value.time, 0x0021);
    EXPECT_TRUE(rename_entry(line(), 0, name("NEW.TMP"), name("NEW.TXT")).ok());
    EXPECT_EQ(a.read("NEW.TXT"), bytes("data"));
    expect_in_step();
}

// The close refused (the handle was closed already): the requests behind
// it are answered all the same, each in its turn.
TEST_F(RequestsInFlight, ARefusalAmongRequestsInFlightLeavesTheOthersAnswered)
{
    a.write("OLD.TXT", "old");
    start();
    Bytes together = joined({close_request(7), entry_info_get_request(0, name("NOPE.TXT")),
                             entry_info_get_request(0, name("OLD.TXT")), close_request(8)});
    ASSERT_EQ(send_bytes(line(), together), ClientError::none);
    EXPECT_EQ(receive_answer(line(), 0x22).error, ClientError::refused);
    EXPECT_EQ(receive_entry_info(line()).error, ClientError::refused);
    Answer<EntryInfo> old_entry = receive_entry_info(line());
    ASSERT_TRUE(old_entry.ok()) << hex(old_entry.bytes);
    EXPECT_EQ(old_entry.value.size, 3u);
    EXPECT_EQ(receive_answer(line(), 0x22).error, ClientError::refused);
    expect_in_step();
}

} // namespace
} // namespace e2e

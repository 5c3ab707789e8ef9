// The request loop and the link primitives, driven through the channel
// interface: the client's bytes are put into the receive ring, the server's
// are taken from the transmit ring, and keys come from a DOS double.

#include "files/command_table.h"
#include "files/drive_table.h"
#include "platform/console/console.h"
#include "support/recording_ports.h"
#include "protocol/link.h"
#include "protocol/request_loop.h"
#include "serial/channel.h"
#include "serial/port_state.h"
#include "support/failing_dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Stands in for the interrupt side and the keyboard: each input-status call
// first takes what the server has queued (as the handler would send it); a
// key is offered only once nothing is left to send and the client has
// nothing more to say.
class WireAndKeys final : public FailingDos {
public:
    bool input_status() override
    {
        if (drain())
            return false;
        if (ring_count(port_state.rx_ring) != 0 || keys.empty())
            return false;
        return true;
    }
    uint8_t console_input() override
    {
        uint8_t key = keys.front();
        keys.pop_front();
        return key;
    }

    bool drain()
    {
        bool drained = false;
        int16_t byte;
        while ((byte = ring_take(port_state.tx_ring)) >= 0) {
            sent.push_back(static_cast<uint8_t>(byte));
            drained = true;
        }
        port_state.transmitting = 0;
        return drained;
    }

    std::deque<uint8_t> keys;
    Bytes sent;
};

class RequestLoop : public testing::Test {
protected:
    void SetUp() override
    {
        port_access_install(&ports);
        port_state = PortState{};
        ring_init(port_state.rx_ring, rx_storage, 256);
        ring_init(port_state.tx_ring, tx_storage, 256);
        port_state.flow_lines = 0x20;
        quit_flag = 0;
        marks_off = 0;
        for (DriveSlot& slot : slots) {
            std::snprintf(slot.path, sizeof slot.path, "%c:\\", 'A' + slot.index);
            slot.count = 0;
        }
        console_capture(&console);
    }
    void TearDown() override
    {
        console_capture(nullptr);
        port_access_install(nullptr);
        quit_flag = 0;
        marks_off = 0;
    }

    // Sends the client's bytes, then the keys, and runs the loop until a key
    // ends it. Answers what the server sent.
    Bytes serve(const Bytes& client, std::deque<uint8_t> keys = {'q'})
    {
        for (uint8_t byte : client)
            EXPECT_TRUE(ring_put(port_state.rx_ring, byte));
        wire.keys = std::move(keys);
        request_loop(file_serving());
        wire.drain();
        return wire.sent;
    }

    RecordingPorts ports;
    WireAndKeys wire;
    InstalledDos installed{wire};
    uint8_t rx_storage[256];
    uint8_t tx_storage[256];
    DriveSlot slots[drive_count];
    std::string console;
};

Bytes name(const char (&eleven)[12]) { return Bytes(eleven, eleven + 11); }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RequestLoop, InvalidHeadsAreMarkedAndAnsweredWithSilence)
{
    // Each head is two bytes, whatever it holds: an unknown code, a handle
    // above 15 (no body is read: the next bytes are a new request), and a
    // drive index of 3 for a drive command.
    Bytes sent = serve({0x41, 0x00, 0x21, 0x10, 0x2F, 0x03, 0x00, 0xFF, 0x40, 0x3E});
    EXPECT_TRUE(sent.empty());
    // Q ends the wait for the next request: both reads give -1, the head
    // 255 255 is invalid too.
    EXPECT_EQ(console, "@@@@@@");
}

TEST_F(RequestLoop, CreateOrOpenOnDriveThreeReadsTheWholeBodyAndKeepsTheName)
{
    // Drive A lists the name, so the name information of handle 2 shows
    // that the invalid open stored it, and left the drive index at 0.
    std::memcpy(slots[0].entries[0].name, "README  TXT", 12);
    slots[0].entries[0].attr = 0x20;
    slots[0].count = 1;
    Bytes sent = serve(Bytes{0x21, 0x02, 0x03, 0x01} + name("README  TXT") + Bytes{0x41, 0x00, 0x2A, 0x02, 0x01});
    EXPECT_EQ(sent, (Bytes{0x21, 0x2A, 0x2A} + name("README  TXT") + Bytes{0x20}));
    EXPECT_EQ(console, "@@I@"); // the open, the 41h after it, the information, the head at the quit
}

TEST_F(RequestLoop, AFailingHandlerGetsTheFailureLineAndTheErrorByte)
{
    // A close on a handle never opened: the handler answers 22h, the close
    // fails, the loop sends FFh.
    Bytes sent = serve({0x22, 0x05});
    EXPECT_EQ(sent, (Bytes{0x22, 0xFF}));
    EXPECT_EQ(console, "C\n!\n@");
}

TEST_F(RequestLoop, MarksOffSilencesMarksAndFailureLinesButNotTheInvalidMark)
{
    marks_off = 1;
    Bytes sent = serve({0x22, 0x05, 0x41, 0x00});
    EXPECT_EQ(sent, (Bytes{0x22, 0xFF}));
    EXPECT_EQ(console, "@@");
}

TEST_F(RequestLoop, AFailedCommandShowsItsMarkThenTheFailureLine)
{
    // Deletes of a name in no snapshot: mark K, then the failure.
    Bytes request = Bytes{0x2E, 0x01} + name("NOSUCH  TXT");
    Bytes sent = serve(request);
    EXPECT_EQ(sent, (Bytes{0x2E, 0xFF}));
    EXPECT_EQ(console, "K\n!\n@");
}

// Every command code and the mark it shows before its handler runs: create,
// open and change directory show a space, the rest a letter of their own.
// Create and open read their drive, mode and name before the mark.
enum class Body : uint8_t { none_before_the_mark, drive_mode_and_name };

struct CommandMark {
    uint8_t code;
    char mark;
    Body body = Body::none_before_the_mark;
};

constexpr CommandMark command_marks[] = {
    {0x20, ' ', Body::drive_mode_and_name},
    {0x21, ' ', Body::drive_mode_and_name},
    {0x22, 'C'}, {0x23, 'R'}, {0x24, 'W'}, {0x25, 'G'}, {0x26, 'P'}, {0x27, 'V'}, {0x28, 'B'}, {0x29, 'S'},
    {0x2A, 'I'}, {0x2B, 'D'}, {0x2C, 'F'}, {0x2D, 'N'}, {0x2E, 'K'}, {0x2F, 'U'}, {0x3F, ' '},
};

class RequestLoopMarks : public RequestLoop, public testing::WithParamInterface<CommandMark> {};

TEST_P(RequestLoopMarks, EachCommandCodeShowsItsMarkFirst)
{
    // Only the head is sent (handle or drive 0); the quit key then ends
    // whatever the handler still reads. The mark comes before all of it.
    Bytes request = {GetParam().code, 0x00};
    if (GetParam().body == Body::drive_mode_and_name)
        request = request + Bytes{0x00, 0x00} + name("NOSUCH  TXT");
    serve(request);
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.front(), GetParam().mark) << "the console: " << console;
}

INSTANTIATE_TEST_SUITE_P(EveryCode, RequestLoopMarks, testing::ValuesIn(command_marks),
                         [](const testing::TestParamInfo<CommandMark>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "Code%02X", info.param.code);
                             return std::string(name);
                         });

// The command table that the loop and the log read holds these codes and
// these marks, and no other code.
TEST(CommandTable, HoldsEveryCodeWithItsMarkAndNoOther)
{
    EXPECT_EQ(server_commands().size(), std::size(command_marks));
    for (const CommandMark& expected : command_marks) {
        const CommandRow* row = find_command(server_commands(), expected.code);
        ASSERT_NE(row, nullptr) << int(expected.code);
        EXPECT_EQ(row->mark, expected.mark) << int(expected.code);
        EXPECT_EQ(row->target, expected.code <= 0x2A ? CommandTarget::handle : CommandTarget::drive);
    }
    for (unsigned code = 0; code < 0x100; ++code) {
        bool listed = std::any_of(std::begin(command_marks), std::end(command_marks),
                                  [&](const CommandMark& mark) { return mark.code == code; });
        EXPECT_EQ(find_command(server_commands(), static_cast<uint8_t>(code)) != nullptr, listed) << code;
    }
}

TEST_F(RequestLoop, EscapeSendsOneErrorByteAndTheServerKeepsWaiting)
{
    Bytes sent = serve({}, {0x1B, 'x', 0x1B, 'Q'});
    EXPECT_EQ(sent, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(console, "@");
}

TEST_F(RequestLoop, CtrlCEndsTheLoopLikeQ)
{
    serve({}, {0x03});
    EXPECT_EQ(quit_flag, 1);
}

TEST_F(RequestLoop, OnceQuittingEveryByteSentIsTheErrorByte)
{
    quit_flag = 1;
    link_put_byte(0x20);
    EXPECT_EQ(link_get_byte(), -1);
    EXPECT_EQ(link_get_word(), 0xFFFF);
    EXPECT_EQ(link_get_long24(), 0xFFFFFFu);
    wire.drain();
    EXPECT_EQ(wire.sent, (Bytes{0xFF}));
}

TEST_F(RequestLoop, WordsAndLong24sGoLeastSignificantByteFirst)
{
    link_put_word(258);
    link_put_long24(197121);
    link_put_long24(16777215);
    link_put_long24(16777216);
    link_put_long24(0);
    wire.drain();
    EXPECT_EQ(wire.sent, (Bytes{0x02, 0x01, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));

    for (uint8_t byte : {0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03})
        ring_put(port_state.rx_ring, byte);
    EXPECT_EQ(link_get_word(), 0x1234);
    EXPECT_EQ(link_get_long24(), 16777215u);
    EXPECT_EQ(link_get_long24(), 197121u);
}

TEST_F(RequestLoop, SendingWaitsForTheRingToEmptyBeforeEachByte)
{
    link_put_byte(0x01);
    link_put_byte(0x02); // waits: the input status drains the first byte
    EXPECT_EQ(wire.sent, (Bytes{0x01}));
    EXPECT_EQ(sio_tx_count(0), 1);
}
} // namespace

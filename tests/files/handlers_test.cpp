// The command handlers' own decisions, where a DOS double shows them more
// plainly than the real file system: what reaches DOS, and what does not.
// The handlers' exchanges on real directories are in the end-to-end tests.

#include "files/commands.h"
#include "files/name_check.h"
#include "platform/console/console.h"
#include "support/recording_ports.h"
#include "protocol/link.h"
#include "serial/channel.h"
#include "serial/port_state.h"
#include "support/failing_dos.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// The far end of the line and the keyboard: whatever the server queued is
// taken at each input-status call; a key is offered only once the client
// has nothing more to say. It records the DOS calls that the handlers make.
class RecordingDos final : public FailingDos {
public:
    // A call that took bytes off the transmit ring answers false even when a key is waiting, so
    // the handler gets another round before the keyboard is seen. The order matters to the
    // quitting tests: all queued client bytes must be gone first.
    bool input_status() override
    {
        int16_t byte;
        bool drained = false;
        // The signed 16-bit type keeps the negative answer for an empty ring apart from the byte
        // values 0 to 255. In a uint8_t the end would read as FFh and the loop would not stop.
        while ((byte = ring_take(port_state.tx_ring)) >= 0) {
            sent.push_back(static_cast<uint8_t>(byte));
            drained = true;
        }
        // The ring is empty at this point, so the port is shown as idle along with it.
        port_state.transmitting = 0;
        return !drained && ring_count(port_state.rx_ring) == 0 && !keys.empty();
    }
    // Needs a waiting key, since front() on an empty deque is undefined. input_status() answers
    // true only when there is one, so a handler has to ask it first.
    uint8_t console_input() override
    {
        uint8_t key = keys.front();
        keys.pop_front();
        return key;
    }
    // Succeeds for any path and hands out handle 5, so a later "close 5" in the record belongs to
    // this open. The tests give handles that were open before another number, such as 9.
    DosResult<uint16_t> open(const char* path, uint8_t) override
    {
        calls.push_back(std::string("open ") + path);
        return {DosError::none, 5};
    }
    DosError close(uint16_t handle) override
    {
        calls.push_back("close " + std::to_string(handle));
        return DosError::none;
    }
    // Reports the full count as written, so a handler sees no full disk. Only the count is
    // recorded; the data and the handle are not.
    DosResult<uint16_t> write(uint16_t, const void*, uint16_t count) override
    {
        calls.push_back("write " + std::to_string(count));
        return {DosError::none, count};
    }
    // The attribute is recorded in decimal: 21h appears as 33 and 20h as 32.
    DosError set_attributes(const char* path, uint16_t attributes) override
    {
        calls.push_back(std::string("attributes ") + path + " " + std::to_string(attributes));
        return DosError::none;
    }
    // Refuses every directory after recording the path, so a test can look at the exact argument
    // without the change succeeding.
    DosError change_directory(const char* path) override
    {
        calls.push_back(std::string("cd ") + path);
        return DosError::path_not_found;
    }
    FreeSpace free_space(uint8_t drive) override
    {
        calls.push_back("free " + std::to_string(drive));
        return space;
    }

    // Keys to press, taken from the front.
    std::deque<uint8_t> keys;
    // Grows from call to call until a test clears it, so a second answer is appended to the first.
    Bytes sent;
    // One line for each recorded call, in the order made. Comparing the whole vector therefore
    // checks the order and also that no other recorded call took place.
    std::vector<std::string> calls;
    // The answer of free_space() for any drive; a test sets it before the handler runs.
    FreeSpace space;
};

class Handlers : public testing::Test {
protected:
    void SetUp() override
    {
        port_access_install(&ports);
        rings.start();
        for (DriveSlot& slot : slots) {
            std::snprintf(slot.path, sizeof slot.path, "%c:\\", 'A' + slot.index);
            // With no entries, a search of the slot finds nothing until a test adds the names it
            // needs through add_entry().
            slot.count = 0;
        }
        // Slot 2 is moved to a drive other than the one its position suggests. A drive number
        // taken from the path is then 4 for D, while one taken from the position would be 3 for C.
        std::strcpy(slots[2].path, "D:\\WORK");
        console_capture(&console);
    }
    void TearDown() override
    {
        // The capture and the port double refer to members of this fixture, so both are detached
        // before those members are destroyed.
        console_capture(nullptr);
        port_access_install(nullptr);
        // Tests leave globals changed, for example quit_flag at 1 after the operator quits, and
        // that would end the waits of the next test.
        test_support::reset_server_globals();
    }

    // Puts the bytes straight into the receive ring, ahead of the handler call that will read
    // them. A refused byte fails the test, but ASSERT_TRUE returns from this helper only and the
    // calling test goes on.
    void client_sends(const Bytes& bytes)
    {
        for (uint8_t byte : bytes)
            ASSERT_TRUE(ring_put(port_state.rx_ring, byte));
    }
    // Polls once to collect what is still in the transmit ring, since a handler may return with
    // its answer queued. The result is a copy of everything since the last clear.
    Bytes sent()
    {
        dos.input_status();
        return dos.sent;
    }
    // The array of 12 is an eleven-character literal with its terminator, so a name that is too
    // short or too long for a packed name does not compile. The slot's count is also the index of
    // the next free entry.
    void add_entry(DriveSlot& slot, const char (&eleven)[12], uint8_t attr)
    {
        DirEntry& entry = slot.entries[slot.count++];
        std::memcpy(entry.name, eleven, sizeof entry.name);
        entry.attr = attr;
    }

    RecordingPorts ports;
    RecordingDos dos;
    // Declared after dos, so it is destroyed first and the double outlives its installation.
    InstalledDos installed{dos};
    test_support::ChannelZeroRings rings{512, 256};
    DriveSlot slots[drive_count];
    std::string console;
};

// Leaves out the literal's terminator. A request carries exactly 11 name bytes, and a twelfth
// would be read as the start of the next field.
Bytes name_bytes(const char (&eleven)[12]) { return Bytes(eleven, eleven + 11); }

TEST(NameCheck, OneDosNameOrNothing)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // A packed name is 8 bytes of base and 3 of extension. Spaces may only pad the end of either
    // part, and the base may not be blank: "A       B  " is A.B, while "AB      T X" has a space
    // inside its extension. A double-byte character must lie whole within one part.
    const Case cases[] = {
        {"README  TXT", true},     {"MAKEFILE   ", true},     {"A       B  ", true},      {"12345678123", true},
        {"\x95\x5c      TXT", true}, // a Shift-JIS pair whose second byte is 5Ch
        {"\x91\x7a      TXT", true}, {"\xb1\xb2      TXT", true}, // half-width katakana are single bytes
        {"a       txt", true},       {"~1!#$%&'@^ ", true},
        {"        TXT", false},      {"A B     TXT", false},      {"AB      T X", false},     {"A.B     TXT", false},
        {"..\\A    TXT", false},     {"A\\B     TXT", false},     {"A/B     TXT", false},     {"A:B     TXT", false},
        {"A?      TXT", false},      {"A*      TXT", false},      {"A\"      TXT", false},    {"A+      TXT", false},
        {"A,      TXT", false},      {"A;      TXT", false},      {"A<      TXT", false},     {"A=      TXT", false},
        {"A>      TXT", false},      {"A[      TXT", false},      {"A]      TXT", false},     {"A|      TXT", false},
        {"A\x7f      TXT", false},   {"A\x1f      TXT", false},   {"A\x00      TXT", false},
        {"ABCDEFG\x81TXT", false}, // a lead byte with its second byte in the extension
        {"A\x81      TXT", false},    // a lead byte followed by padding
        {"A\x81\x1f     TXT", false}, {"A\x80      TXT", false},   {"A\xff      TXT", false},
        {".          ", false},      {"..         ", false},
    };
    for (const Case& test : cases) {
        uint8_t name[11];
        // Copied by length because one case holds a zero byte, where a string copy would stop and
        // leave the rest of the name unset.
        std::memcpy(name, test.name, 11);
        EXPECT_EQ(packed_name_is_valid(name), test.valid) << test.name;
    }
}

TEST_F(Handlers, FreeSpaceMultipliesTheRegistersAndSaturates)
{
    struct Case {
        FreeSpace space;
        Bytes answer;
    };
    // The answer is 2Fh twice, then the product of the first three fields in three bytes, low byte
    // first: 4 * 100 * 512 is 032000h and goes out as 00 20 03. A product of 1000000h no longer
    // fits 24 bits and is held at FFFFFFh instead of wrapping to 0.
    const Case cases[] = {
        {{4, 100, 512, 0}, {0x2F, 0x2F, 0x00, 0x20, 0x03}},     // 204,800
        {{64, 512, 512, 0}, {0x2F, 0x2F, 0xFF, 0xFF, 0xFF}},    // 16 MiB exactly: saturates
        {{64, 511, 512, 0}, {0x2F, 0x2F, 0x00, 0x80, 0xFF}},    // 16,744,448
        {{0xFFFF, 0, 0, 0}, {0x2F, 0x2F, 0x00, 0x00, 0x00}},    // a drive DOS does not know
    };
    for (const Case& test : cases) {
        dos.space = test.space;
        // Without this the answers of the earlier cases would stand in front of this one.
        dos.sent.clear();
        ASSERT_EQ(cmd_free_space(slots[2]), 0);
        EXPECT_EQ(sent(), test.answer);
    }
    EXPECT_THAT(dos.calls, ::testing::Contains("free 4")); // D is drive 4
}

TEST_F(Handlers, ASetWithNoDateOrTimeOpensNothing)
{
    add_entry(slots[0], "DATA    BIN", 0x20);
    // The request is 01h for a set, the 11 name bytes, the attribute, then the time and the date
    // as two bytes each. With both words zero only the attribute is changed, so no file needs to
    // be opened.
    client_sends({0x01});
    client_sends(name_bytes("DATA    BIN"));
    client_sends({0x21, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(cmd_entry_info(slots[0]), 0);
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"attributes A:\\DATA.BIN 33"}));
    EXPECT_EQ(sent(), (Bytes{0x2B, 0x2B}));
}

TEST_F(Handlers, ASetWithOnlyATimeSetsBothThroughAReadHandle)
{
    add_entry(slots[0], "DATA    BIN", 0x20);
    client_sends({0x01});
    client_sends(name_bytes("DATA    BIN"));
    // The time 1234h travels low byte first and the date is zero. One nonzero word is enough to
    // make the handler open the file.
    client_sends({0x20, 0x34, 0x12, 0x00, 0x00});
    ASSERT_EQ(cmd_entry_info(slots[0]), 0);
    // The double keeps no record of setting a handle's date and time, so only the open and close
    // around it show. The handle is closed before the attributes are set.
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"open A:\\DATA.BIN", "close 5", "attributes A:\\DATA.BIN 32"}));
}

TEST_F(Handlers, DotEntriesAreNeverChanged)
{
    add_entry(slots[0], ".          ", 0x10);
    add_entry(slots[0], "..         ", 0x10);
    // An ordinary file that the all-wildcard pattern also matches. The request must be refused as
    // a whole, without changing this file on the way.
    add_entry(slots[0], "FILE    TXT", 0x20);
    for (const char* pattern : {".          ", "..         ", "???????????", ".?         "}) {
        dos.calls.clear();
        client_sends({0x01});
        client_sends(Bytes(pattern, pattern + 11));
        // The attribute 02h with no time or date would show up as an "attributes" call if the
        // handler let it through.
        client_sends({0x02, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(cmd_entry_info(slots[0]), -1) << pattern;
        client_sends(Bytes(pattern, pattern + 11));
        EXPECT_EQ(cmd_delete(slots[0]), -1) << pattern;
        // A rename takes two names, the old and then the new, where a delete takes one.
        client_sends(Bytes(pattern, pattern + 11));
        client_sends(name_bytes("MOVED      "));
        EXPECT_EQ(cmd_rename(slots[0]), -1) << pattern;
        EXPECT_TRUE(dos.calls.empty()) << pattern;
    }
}

TEST_F(Handlers, AWriteBlockCutShortByQuittingIsNotWritten)
{
    // A whole block, then a block of which only 5 of 10 bytes arrive before
    // the operator presses Q.
    client_sends({3, 'a', 'b', 'c', static_cast<uint8_t>('a' + 'b' + 'c')});
    // A block is its length, the data and a checksum, the low byte of the data's sum: 97 + 98 + 99
    // = 294, which is sent as 38. This second block announces 10 bytes and stops after 5, so the
    // handler is left waiting for the rest.
    client_sends({10, 1, 2, 3, 4, 5});
    // The key is offered only when the receive ring is empty, so the 5 bytes are read before the
    // quit is noticed.
    dos.keys = {'q'};
    EXPECT_EQ(cmd_write(slots[0], 5), -1);
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"write 3"}));
    EXPECT_EQ(quit_flag, 1);
}

TEST_F(Handlers, ALongChangeDirectoryArgumentIsCutAt127)
{
    Bytes path(200, 'A');
    client_sends(path);
    ASSERT_EQ(cmd_change_dir(slots[0]), 0);
    std::string expected = "cd " + std::string(127, 'A');
    // Searched for instead of compared with the whole list, because the handler may make other DOS
    // calls around this one.
    EXPECT_NE(std::find(dos.calls.begin(), dos.calls.end(), expected), dos.calls.end());
    // The 73 bytes past the limit stay in the ring; the handler does not read them away.
    EXPECT_EQ(ring_count(port_state.rx_ring), 200 - 127);
    // The double refused the directory, yet the handler returned 0 and sent this answer.
    EXPECT_EQ(sent(), (Bytes{0x3F, 0x3F}));
}

TEST_F(Handlers, ReplacingAnOpenRecordClosesItsDosHandle)
{
    add_entry(slots[1], "DATA    BIN", 0x20);
    // Filled in by hand as a record left by an earlier open of the same name, with handle 9 still
    // open in DOS.
    HandleRecord record;
    std::memcpy(record.file_name, "DATA    BIN", 11);
    record.dos_handle = 9;
    ASSERT_EQ(cmd_open(slots[1], 0x01, record), 0);
    // The new file is opened before the old handle is closed, so a failed open would still leave
    // the record with a usable handle.
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"open B:\\DATA.BIN", "close 9"}));
    EXPECT_EQ(record.dos_handle, 5);
    EXPECT_EQ(record.drive_index, 1);
    EXPECT_EQ(record.access_mode, 1);
}

TEST_F(Handlers, AFailedOpenLeavesTheEarlierHandleOpen)
{
    add_entry(slots[1], "DATA    BIN", 0x20);
    HandleRecord record;
    std::memcpy(record.file_name, "DATA    BIN", 11);
    record.dos_handle = 9;
    // The setup is that of the test above except for the access mode 00h, which is refused before
    // DOS is asked for anything.
    EXPECT_EQ(cmd_open(slots[1], 0x00, record), -1);
    EXPECT_TRUE(dos.calls.empty());
    EXPECT_EQ(record.dos_handle, 9);
}

} // namespace

namespace {
TEST_F(Handlers, PutByteWritesNoByteThatNeverCameOrCameFromAnotherConnection)
{
    // Quitting with nothing received: the byte would read as FFh.
    quit_flag = 1;
    EXPECT_EQ(cmd_put_byte(slots[0], 5), -1);
    // Cleared so that the next -1 comes from the lost client and not from the quit.
    quit_flag = 0;

    // The client left before its byte came (the port shows its end with
    // the ring empty): the next client's first byte must not be taken.
    constexpr uint16_t usart_status_port = 0x32;
    constexpr uint8_t framing_error = 0x20;
    ports.set_input(usart_status_port, framing_error);
    EXPECT_EQ(cmd_put_byte(slots[0], 5), -1);
    EXPECT_TRUE(link_request_interrupted());
    // rfind() with position 0 matches only at the start, so this tests for a prefix. Other DOS
    // calls are allowed; only a write is not.
    EXPECT_TRUE(std::none_of(dos.calls.begin(), dos.calls.end(), [](const std::string& call) {
        return call.rfind("write", 0) == 0;
    }));

    // Ends the interrupted state for the new client. The port must stop showing the error too, or
    // the next wait on an empty ring would take this client for gone as well.
    link_next_client();
    ports.set_input(usart_status_port, 0x00);
    EXPECT_FALSE(link_request_interrupted());
    client_sends({0x42});
    EXPECT_EQ(cmd_put_byte(slots[0], 5), 0);
    // The same call that failed twice now writes its one byte, so the refusals came from the
    // missing byte and not from the arguments.
    EXPECT_EQ(dos.calls.back(), "write 1");
}
} // namespace

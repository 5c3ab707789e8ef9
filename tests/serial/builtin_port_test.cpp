// The built-in port driver against a recording port layer: the exact port
// sequences of open, set format, close, the interrupt handler, status, send
// break and error reset, and the divisor and wait-port rules.

#include "support/recording_ports.h"
#include "support/server_globals.h"
#include "serial/builtin_port.h"
#include "serial/channel.h"
#include "serial/port_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using enum PortDirection;
using Records = std::vector<PortAccessRecord>;

// The wait port chosen when bits 0, 11 and 12 of the BIOS word are all clear. Most sequences below
// expect it, because the recorder's word has none of those bits set unless a test sets one.
constexpr uint16_t slow_wait = 0xBFDB;
constexpr uint8_t fast_clock = 0x00; // port 42h bit 5 clear: 2.4576 MHz
constexpr uint8_t slow_clock = 0x20; // bit 5 set: 1.9968 MHz

// Stands for whatever was in the vector before an open. Tests compare its address and do not call
// it.
void previous_handler() {}

class BuiltinPort : public testing::Test {
protected:
    // The driver keeps its state in the global port_state, so each test needs the globals reset as
    // well as a fresh recorder.
    void SetUp() override
    {
        port_access_install(&ports);
        test_support::reset_server_globals();
    }
    // The recorder is a member of the fixture and dies with it, so the global port layer must let
    // go of it first.
    void TearDown() override { port_access_install(nullptr); }

    // The buffers belong to the fixture because the rings keep pointers to them after the open
    // returns; a local array would be gone when the handler stores a byte.
    LinkConfig config(uint16_t speed_index = default_speed_index, uint8_t mode_byte = default_mode_byte)
    {
        LinkConfig c = default_link_config;
        c.speed_index = speed_index;
        c.mode_byte = mode_byte;
        c.tx_buffer = tx_storage;
        c.rx_buffer = rx_storage;
        return c;
    }

    // Opens with the given flow lines and forgets the open's accesses.
    void open(uint8_t flow_lines = 0x20)
    {
        // A failed ASSERT returns from this helper alone. The records are cleared after the open,
        // so the exact sequences in the tests start at the first access of the operation under
        // test.
        ASSERT_EQ(sio_port_init(config(), flow_lines), 0);
        ports.records.clear();
        ports.interrupt_switches.clear();
    }

    // What the interrupt handler reads: the enables, the status, and so on.
    void answer(uint16_t port, std::vector<uint8_t> values) { ports.queue_inputs(port, std::move(values)); }

    // A port with no value set or queued reads as 00h, which many tests rely on: 42h then means
    // the fast clock, and 32h means nothing received and transmitter not ready. A queued list is
    // handed out one value per read, whereas set_input gives the same value on every read.
    RecordingPorts ports;
    uint8_t tx_storage[256];
    uint8_t rx_storage[256];
};

// The divisor of counter 2 and the wait port, the two rules the open uses.

TEST_F(BuiltinPort, DivisorsOfBothClocks)
{
    // The divisor is the base for index 0 shifted right by the index: 2048 for the fast clock,
    // 1664 for the slow one. With the clock factor of 16 both bases give 75 bits per second. The
    // slow clock's last two are cut down to whole numbers: 1664 / 256 = 6.5 becomes 6, and 1664 /
    // 512 = 3.25 becomes 3.
    struct Case {
        uint8_t clock;
        int16_t index;
        int32_t divisor;
    } cases[] = {
        {fast_clock, 0, 2048}, {fast_clock, 1, 1024}, {fast_clock, 2, 512}, {fast_clock, 3, 256},
        {fast_clock, 4, 128},  {fast_clock, 5, 64},   {fast_clock, 6, 32},  {fast_clock, 7, 16},
        {fast_clock, 8, 8},    {fast_clock, 9, 4},    {fast_clock, 10, 2},  {slow_clock, 0, 1664},
        {slow_clock, 1, 832},  {slow_clock, 2, 416},  {slow_clock, 3, 208}, {slow_clock, 4, 104},
        {slow_clock, 5, 52},   {slow_clock, 6, 26},   {slow_clock, 7, 13},  {slow_clock, 8, 6},
        {slow_clock, 9, 3},
    };
    for (const Case& c : cases) {
        ports.set_input(0x42, c.clock);
        // Both comparisons must agree for every index in range; they part only on negative ones,
        // which the next test covers.
        EXPECT_EQ(sio_divisor(c.index, IndexComparison::as_unsigned), c.divisor) << int(c.clock) << " " << c.index;
        EXPECT_EQ(sio_divisor(c.index, IndexComparison::as_signed), c.divisor) << int(c.clock) << " " << c.index;
    }
}

TEST_F(BuiltinPort, DivisorRefusesIndexesAboveTheClocksHighest)
{
    // The highest index is 10 on the fast clock and 9 on the slow one. Compared as unsigned, -1 is
    // 65535 and is refused with -1. Compared as signed, it is below the limit and passes, so the
    // caller's choice of comparison decides what a negative index does.
    struct Case {
        uint8_t clock;
        int16_t index;
        int32_t as_unsigned, as_signed;
    } cases[] = {
        {fast_clock, 11, -1, -1},
        {slow_clock, 10, -1, -1},
        {fast_clock, -1, -1, 2048}, // a negative index is the base itself when signed
        {slow_clock, -1, -1, 1664},
        {fast_clock, INT16_MIN, -1, 2048},
        {fast_clock, INT16_MAX, -1, -1},
        // Other bits of port 42h do not change the clock.
        {static_cast<uint8_t>(0xDF), 10, 2, 2},
    };
    for (const Case& c : cases) {
        ports.set_input(0x42, c.clock);
        EXPECT_EQ(sio_divisor(c.index, IndexComparison::as_unsigned), c.as_unsigned) << int(c.clock) << " " << c.index;
        EXPECT_EQ(sio_divisor(c.index, IndexComparison::as_signed), c.as_signed) << int(c.clock) << " " << c.index;
    }
    // The expected record borrows the value from the record itself, so this checks direction and
    // port and leaves the value open.
    for (const PortAccessRecord& r : ports.records)
        EXPECT_EQ(r, (PortAccessRecord{in, 0x42, r.value})); // the divisor reads port 42h and nothing else
}

TEST_F(BuiltinPort, WaitPortFollowsBitsOfTheBiosWord)
{
    // Any one of bits 0, 11 and 12 (mask 1801h) selects port 5Fh. E7FEh is the exact complement of
    // that mask, so it shows that no other bit counts.
    struct Case {
        uint16_t word;
        uint16_t wait_port;
    } cases[] = {{0x0000, 0xBFDB}, {0x0001, 0x5F}, {0x0800, 0x5F}, {0x1000, 0x5F},
                 {0x1801, 0x5F},   {0xE7FE, 0xBFDB}, {0xFFFF, 0x5F}};
    for (const Case& c : cases) {
        ports.bios_word = c.word;
        sio_wait_port();
        EXPECT_EQ(port_state.wait_port, c.wait_port) << std::hex << c.word;
    }
    // Reading the BIOS word is not a port access, so choosing the wait port leaves no trace in the
    // sequences of the other tests.
    EXPECT_TRUE(ports.records.empty());
}

// Open.

TEST_F(BuiltinPort, OpenMakesTheExactSequence)
{
    // ADh with bits 0-2 cleared is A8h, which turns the enables off before the USART is reset. The
    // recorder answers ADh again on the second read, and the open must clear the same bits once
    // more before setting bit 0, giving A9h.
    ports.set_input(0x35, 0xAD); // bits 3-7 are kept, bits 0-2 replaced
    // All lines start masked, so the one the open unmasks stands out: FFh without bit 4 is EFh,
    // line IR4, which belongs to vector 0Ch.
    ports.set_input(0x02, 0xFF);
    ports.vectors[0x0C] = previous_handler;
    // Set beforehand because a flag that was already 0 could not show whether the open clears it.
    port_state.break_flag = 1;

    ASSERT_EQ(sio_port_init(config(), 0x22), 0);

    // Order matters here. The divisor is worked out first, so a bad index can be refused before
    // anything is written. Three zero commands bring the USART to a known state, whatever it was
    // waiting for, so that 40h is taken as a reset. After a reset the next write to 32h is the
    // mode and the one after it a command, so 4Eh must come before 27h. The divisor goes out low
    // byte first, and IR4 is unmasked last.
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x42, 0x00},
                                 {in, 0x35, 0xAD},
                                 {out, 0x35, 0xA8},
                                 {out, 0x32, 0x00},
                                 {out, slow_wait, 0x00},
                                 {out, 0x32, 0x00},
                                 {out, slow_wait, 0x00},
                                 {out, 0x32, 0x00},
                                 {out, slow_wait, 0x40},
                                 {out, 0x32, 0x40},
                                 {out, 0x77, 0xB6},
                                 {out, slow_wait, 0x08},
                                 {out, 0x75, 0x08},
                                 {out, slow_wait, 0x00},
                                 {out, 0x75, 0x00},
                                 {out, 0x32, 0x4E},
                                 {out, slow_wait, 0x4E},
                                 {out, 0x32, 0x27},
                                 {in, 0x35, 0xAD},
                                 {out, slow_wait, 0xA9},
                                 {out, 0x35, 0xA9},
                                 {in, 0x02, 0xFF},
                                 {out, slow_wait, 0xEF},
                                 {out, 0x02, 0xEF},
                             }));
    // Interrupts on before the wait-port choice, off around the mode, the
    // enables and the mask, and on again at the end.
    EXPECT_EQ(ports.interrupt_switches,
              (std::vector<RecordingPorts::InterruptSwitch>{{1, true}, {15, false}, {24, true}}));

    // The open must save the old vector as well as replace it, because close has nothing else to
    // restore it from.
    EXPECT_EQ(ports.vectors[0x0C], &sio_isr);
    EXPECT_EQ(port_state.saved_vector, &previous_handler);
    EXPECT_EQ(port_state.wait_port, slow_wait);
    EXPECT_EQ(port_state.flow_lines, 0x22);
    EXPECT_EQ(port_state.flow_off, 0);
    EXPECT_EQ(port_state.transmitting, 0);
    EXPECT_EQ(port_state.break_flag, 1) << "open leaves the break flag alone";
    EXPECT_EQ(port_state.rx_ring.ring_base, rx_storage);
    EXPECT_EQ(port_state.tx_ring.ring_base, tx_storage);
    EXPECT_EQ(port_state.rx_ring.ring_size, 256);
    // Equal positions mean an empty ring.
    EXPECT_EQ(port_state.rx_ring.read_pos, port_state.rx_ring.write_pos);
}

TEST_F(BuiltinPort, OpenProgramsTheDivisorAndTheModeFromTheRecord)
{
    // The low two bits of the mode byte are replaced by 10b: FFh becomes FEh, 7Dh becomes 7Eh and
    // 4Ch becomes 4Eh. The divisor is split into two bytes: 2048 is 0800h, so 00h then 08h, and
    // 1664 is 0680h, so 80h then 06h.
    struct Case {
        uint8_t clock;
        uint16_t index;
        uint8_t mode_byte;
        uint8_t divisor_low, divisor_high, mode;
    } cases[] = {
        {fast_clock, 8, 0x4E, 0x08, 0x00, 0x4E},
        {slow_clock, 8, 0x4E, 0x06, 0x00, 0x4E},
        {fast_clock, 0, 0xFF, 0x00, 0x08, 0xFE}, // the clock factor is always 16
        {slow_clock, 0, 0x7D, 0x80, 0x06, 0x7E},
        {fast_clock, 10, 0x4C, 0x02, 0x00, 0x4E},
    };
    for (const Case& c : cases) {
        ports.records.clear();
        ports.set_input(0x42, c.clock);
        // A named record rather than a temporary, so that the test can look at its index after the
        // open.
        LinkConfig record = config(c.index, c.mode_byte);
        ASSERT_EQ(sio_port_init(record, 0x20), 0);
        // The length is asserted first because the fixed positions below depend on it: 12 and 14
        // are the divisor bytes, 15 is the mode.
        ASSERT_EQ(ports.records.size(), 24u);
        EXPECT_EQ(ports.records[12], (PortAccessRecord{out, 0x75, c.divisor_low})) << c.index;
        EXPECT_EQ(ports.records[14], (PortAccessRecord{out, 0x75, c.divisor_high})) << c.index;
        EXPECT_EQ(ports.records[15], (PortAccessRecord{out, 0x32, c.mode})) << c.index;
        EXPECT_EQ(record.speed_index, c.index) << "the open keeps the record's index";
    }
}

TEST_F(BuiltinPort, OpenWithTheFastWaitPortWritesThere)
{
    // Bit 11 alone is enough to select port 5Fh. Record 4 is the first wait write, so the port has
    // been chosen before the USART reset begins.
    ports.bios_word = 0x0800;
    ASSERT_EQ(sio_port_init(config(), 0x20), 0);
    EXPECT_EQ(ports.records[4], (PortAccessRecord{out, 0x5F, 0x00}));
    EXPECT_EQ(port_state.wait_port, 0x5F);
}

TEST_F(BuiltinPort, RefusedOpenTouchesNothingButPort42)
{
    // The open compares the index as unsigned, so 8000h and FFFFh are refused like 10 on the slow
    // clock and 11 on the fast one. Set format compares as signed and accepts a negative index.
    struct Case {
        uint8_t clock;
        uint16_t index;
    } cases[] = {{slow_clock, 10}, {fast_clock, 11}, {fast_clock, 0x8000}, {fast_clock, 0xFFFF}};
    for (const Case& c : cases) {
        ports.records.clear();
        ports.interrupt_switches.clear();
        ports.set_input(0x42, c.clock);
        ports.vectors[0x0C] = previous_handler;
        // A value the driver would not choose itself, so that even choosing the same wait port
        // again would be noticed.
        port_state.wait_port = 0x1234;
        EXPECT_EQ(sio_port_init(config(c.index), 0x20), -1) << c.index;
        EXPECT_EQ(ports.records, (Records{{in, 0x42, c.clock}}));
        EXPECT_TRUE(ports.interrupt_switches.empty());
        EXPECT_EQ(ports.vectors[0x0C], &previous_handler);
        EXPECT_EQ(port_state.wait_port, 0x1234);
        // Still null from the reset in SetUp: the refusal comes before the rings are set up.
        EXPECT_EQ(port_state.rx_ring.ring_base, nullptr);
    }
}

// Set format.

TEST_F(BuiltinPort, SetFormatMakesTheExactSequenceAndKeepsTheRest)
{
    open();
    ports.set_input(0x42, fast_clock);
    // Changed after the open, which had chosen the slow port. The 5Fh writes below therefore prove
    // that set format reads the word again.
    ports.bios_word = 0x0001;
    port_state.flow_off = 1;
    port_state.transmitting = 1;
    // Moves the write position away from the read position, so that setting up the rings again
    // would show as a lost 7.
    port_state.rx_ring.write_pos = 7;

    EXPECT_EQ(sio_port_reprogram(10, 0xFB), 0);

    // Here the mode and the command go out before the divisor, the reverse of the open. Neither
    // the enables at 35h nor the interrupt mask at 02h is touched, so a port that was receiving
    // stays enabled. Index 10 on the fast clock gives 2048 / 1024 = 2, and FBh becomes FAh with
    // the clock factor forced.
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x42, 0x00},
                                 {out, 0x32, 0x00},
                                 {out, 0x5F, 0x00},
                                 {out, 0x32, 0x00},
                                 {out, 0x5F, 0x00},
                                 {out, 0x32, 0x00},
                                 {out, 0x5F, 0x40},
                                 {out, 0x32, 0x40},
                                 {out, 0x5F, 0x40},
                                 {out, 0x32, 0xFA},
                                 {out, 0x5F, 0xFA},
                                 {out, 0x32, 0x27},
                                 {out, 0x77, 0xB6},
                                 {out, 0x5F, 0x02},
                                 {out, 0x75, 0x02},
                                 {out, 0x5F, 0x00},
                                 {out, 0x75, 0x00},
                             }));
    EXPECT_TRUE(ports.interrupt_switches.empty()) << "set format leaves the interrupts as they are";
    EXPECT_EQ(port_state.wait_port, 0x5F) << "chosen again";
    EXPECT_EQ(port_state.flow_off, 1);
    EXPECT_EQ(port_state.transmitting, 1);
    EXPECT_EQ(port_state.rx_ring.write_pos, 7);
}

TEST_F(BuiltinPort, SetFormatWithANegativeIndexProgramsTheBase)
{
    // No open comes first: set format needs no rings and no vector. Index -1 passes the signed
    // comparison and yields the base, 2048 = 0800h or 1664 = 0680h, found in records 14 and 16 as
    // low and high byte.
    for (auto [clock, low, high] : {std::tuple<uint8_t, uint8_t, uint8_t>{fast_clock, 0x00, 0x08}, {slow_clock, 0x80, 0x06}}) {
        ports.records.clear();
        ports.set_input(0x42, clock);
        EXPECT_EQ(sio_port_reprogram(-1, 0x4E), 0);
        ASSERT_EQ(ports.records.size(), 17u);
        EXPECT_EQ(ports.records[14], (PortAccessRecord{out, 0x75, low}));
        EXPECT_EQ(ports.records[16], (PortAccessRecord{out, 0x75, high}));
    }
}

TEST_F(BuiltinPort, RefusedSetFormatTouchesNothingButPort42)
{
    // One above the highest index of each clock. The call goes through the channel dispatch, which
    // must hand the -1 on.
    for (auto [clock, index] : {std::pair<uint8_t, int16_t>{slow_clock, 10}, {fast_clock, 11}}) {
        ports.records.clear();
        ports.set_input(0x42, clock);
        EXPECT_EQ(sio_set_format(0, index, 0x4E), -1);
        EXPECT_EQ(ports.records, (Records{{in, 0x42, clock}}));
    }
}

// Close.

TEST_F(BuiltinPort, CloseTurnsTheEnablesOffMasksIr4AndPutsTheVectorBack)
{
    // Must be in place before the open, since that is when the driver saves the vector it will put
    // back.
    ports.vectors[0x0C] = previous_handler;
    open();
    // 6Fh without its low three bits is 68h, and 21h with bit 4 added is 31h. The other bits
    // belong to someone else and must survive both writes.
    ports.set_input(0x35, 0x6F);
    ports.set_input(0x02, 0x21);

    EXPECT_EQ(sio_close(0), 0);

    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0x6F},
                                 {out, slow_wait, 0x68},
                                 {out, 0x35, 0x68},
                                 {in, 0x02, 0x21},
                                 {out, slow_wait, 0x31},
                                 {out, 0x02, 0x31},
                             }));
    // The number is how many accesses had been recorded at the switch: interrupts are off from
    // before the first read until after the sixth access, so the handler cannot run between a read
    // and its write.
    EXPECT_EQ(ports.interrupt_switches, (std::vector<RecordingPorts::InterruptSwitch>{{0, false}, {6, true}}));
    EXPECT_EQ(ports.vectors[0x0C], &previous_handler);
}

// The interrupt handler.

TEST_F(BuiltinPort, HandlerTakesAReceivedByte)
{
    open();
    // The handler turns the enables off while it works. It first writes the value it read, 05h, to
    // the wait port, then 00h to 35h.
    answer(0x35, {0x05});
    answer(0x32, {0x02, 0x00}); // receive ready; then no break
    answer(0x30, {0xC3});

    sio_isr();

    // The status is read twice: the first read tells that a byte waits, the second, after the byte
    // is taken, is looked at for a break. The handler then turns the receive enable back on with
    // 01h to 37h and finally ends the interrupt with 20h to port 00h.
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0x05},
                                 {out, slow_wait, 0x05},
                                 {out, 0x35, 0x00},
                                 {in, 0x32, 0x02},
                                 {in, 0x30, 0xC3},
                                 {in, 0x32, 0x00},
                                 {out, 0x37, 0x01},
                                 {out, 0x00, 0x20},
                             }));
    EXPECT_EQ(sio_rx_count(0), 1);
    EXPECT_EQ(sio_getc(0), 0xC3);
    EXPECT_EQ(port_state.break_flag, 0);
}

TEST_F(BuiltinPort, HandlerWithNothingToDoOnlyRestoresTheEnablesAndEnds)
{
    open();
    // F9h loses its low three bits and becomes F8h. With nothing received and the transmitter
    // idle, one status read is enough.
    answer(0x35, {0xF9});
    sio_isr();
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0xF9},
                                 {out, slow_wait, 0xF9},
                                 {out, 0x35, 0xF8},
                                 {in, 0x32, 0x00},
                                 {out, 0x37, 0x01},
                                 {out, 0x00, 0x20},
                             }));
}

TEST_F(BuiltinPort, HandlerSendsOneQueuedBytePerInterrupt)
{
    open();
    // The first put starts the transmitter with a write of its own to 37h, which is why the
    // records are cleared again before the interrupt.
    sio_putc(0, 0x11);
    sio_putc(0, 0x22);
    ports.records.clear();

    // The first value answers the receive check (bit 1), the second the transmit check (bit 0).
    // One byte goes out, and as 22h is still queued, 05h turns the transmit interrupt on again.
    answer(0x32, {0x05, 0x05}); // transmit ready, nothing received
    sio_isr();
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0x00},
                                 {out, slow_wait, 0x00},
                                 {out, 0x35, 0x00},
                                 {in, 0x32, 0x05},
                                 {in, 0x32, 0x05},
                                 {out, 0x30, 0x11},
                                 {out, 0x37, 0x05},
                                 {out, 0x37, 0x01},
                                 {out, 0x00, 0x20},
                             }));
    EXPECT_EQ(port_state.transmitting, 1);

    ports.records.clear();
    // Bit 0 alone is enough to send; bit 2 of the earlier 05h is not needed.
    answer(0x32, {0x01, 0x01});
    sio_isr();
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0x00},
                                 {out, slow_wait, 0x00},
                                 {out, 0x35, 0x00},
                                 {in, 0x32, 0x01},
                                 {in, 0x32, 0x01},
                                 {out, 0x30, 0x22},
                                 {out, 0x37, 0x01}, // the ring ran empty: transmit interrupt stays off
                                 {out, 0x00, 0x20},
                             }));
    // Cleared together with the transmit interrupt, so that the next put knows it has to start the
    // transmitter again.
    EXPECT_EQ(port_state.transmitting, 0);
    EXPECT_EQ(sio_tx_count(0), 0);
}

TEST_F(BuiltinPort, HandlerKeepsTheTransmitInterruptOnWhileTheUsartIsBusy)
{
    open();
    sio_putc(0, 0x11);
    ports.records.clear();
    // The byte stays in the ring and 05h asks for another interrupt. Without that write it would
    // be stuck, because a put does not start a transmitter already marked as running.
    sio_isr(); // status reads 00h: not ready
    EXPECT_EQ(ports.records, (Records{
                                 {in, 0x35, 0x00},
                                 {out, slow_wait, 0x00},
                                 {out, 0x35, 0x00},
                                 {in, 0x32, 0x00},
                                 {in, 0x32, 0x00},
                                 {out, 0x37, 0x05},
                                 {out, 0x37, 0x01},
                                 {out, 0x00, 0x20},
                             }));
    EXPECT_EQ(sio_tx_count(0), 1);
}

TEST_F(BuiltinPort, HandlerReceivesBeforeItTransmits)
{
    open();
    sio_putc(0, 0x55);
    ports.records.clear();
    // Three status reads: receive ready, then the break check after the data, then transmit ready.
    // The received AAh is therefore record 4 and the sent 55h record 7.
    answer(0x32, {0x03, 0x01, 0x01});
    answer(0x30, {0xAA});
    sio_isr();
    ASSERT_EQ(ports.records.size(), 10u);
    EXPECT_EQ(ports.records[4], (PortAccessRecord{in, 0x30, 0xAA}));
    EXPECT_EQ(ports.records[7], (PortAccessRecord{out, 0x30, 0x55}));
}

TEST_F(BuiltinPort, HandlerSetsTheBreakFlagFromTheSecondStatusRead)
{
    open();
    // Bit 6 is break detect.
    answer(0x32, {0x02, 0x40});
    sio_isr();
    EXPECT_EQ(sio_break_seen(0), 1);

    answer(0x32, {0x42, 0x00}); // break detect on the first read only: not looked at
    // Cleared by hand, so that a 1 after this interrupt could only have come from it.
    port_state.break_flag = 0;
    sio_isr();
    EXPECT_EQ(sio_break_seen(0), 0);
}

TEST_F(BuiltinPort, HandlerDropsTheFlowLinesAboveTheHighMarkOnEveryByte)
{
    // The command is 27h without the configured lines: 07h without 20h, 25h without 02h, 05h
    // without both. Each pass opens again and so starts with an empty ring.
    for (auto [lines, command] : {std::pair<uint8_t, uint8_t>{0x20, 0x07}, {0x02, 0x25}, {0x22, 0x05}}) {
        open(lines);
        // The mark is 240, so bytes 241, 242 and 243 must each bring the command, not just the one
        // that crosses the mark.
        for (int i = 0; i < 243; ++i) {
            ports.records.clear();
            answer(0x32, {0x02, 0x00});
            answer(0x30, {static_cast<uint8_t>(i)});
            sio_isr();
            // The drop adds a ninth record, placed after the break check and before the enables.
            // Testing the size first keeps the index within the records.
            bool dropped = ports.records.size() == 9 && ports.records[6] == PortAccessRecord{out, 0x32, command};
            EXPECT_EQ(dropped, i + 1 > 240) << "after " << i + 1 << " bytes, lines " << int(lines);
        }
        EXPECT_EQ(port_state.flow_off, 1);
    }
}

TEST_F(BuiltinPort, FullRingDropsTheNewByteAndKeepsTheOthersInOrder)
{
    open();
    // One place stays free, because a full ring with equal positions would look empty. The 256th
    // byte, FFh, is the one lost, and 0 to 254 come out in order.
    for (int i = 0; i < 256; ++i) {
        answer(0x32, {0x02, 0x00});
        answer(0x30, {static_cast<uint8_t>(i)});
        sio_isr();
    }
    EXPECT_EQ(sio_rx_count(0), 255);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(sio_getc(0), i);
    EXPECT_EQ(sio_getc(0), -1);
}

TEST_F(BuiltinPort, SmallReceiveRingNeverDropsTheFlowLines)
{
    LinkConfig small = config();
    // The high mark of a 16-byte ring is 15, which is also the most it holds, so the count cannot
    // go above the mark. Of the 20 bytes, five are dropped.
    small.rx_size = 16;
    ASSERT_EQ(sio_port_init(small, 0x20), 0);
    ports.records.clear();
    for (int i = 0; i < 20; ++i) {
        answer(0x32, {0x02, 0x00});
        sio_isr();
    }
    EXPECT_EQ(sio_rx_count(0), 15);
    // Port 32h is read as status on every interrupt, so only writes to it are commands.
    for (const PortAccessRecord& r : ports.records)
        EXPECT_FALSE(r.direction == out && r.port == 0x32) << "no command written";
    EXPECT_EQ(port_state.flow_off, 0);
}

// Status, break and error reset.

TEST_F(BuiltinPort, StatusIsTheUsartStatusOverTheSignalLines)
{
    open();
    ports.set_input(0x32, 0x85);
    ports.set_input(0x33, 0xA0);
    // The USART status is the high byte, port 33h the low byte: 85h * 256 + A0h.
    EXPECT_EQ(sio_status(0), 0x85A0);
    EXPECT_EQ(ports.records, (Records{{in, 0x32, 0x85}, {out, slow_wait, 0x85}, {in, 0x33, 0xA0}}));
}

TEST_F(BuiltinPort, SendBreakHoldsTheBreakForOneHundredEightyThousandWaitWrites)
{
    // The start command is the end command with bit 3 added: 27h gives 2Fh. With flow_off set, the
    // configured lines stay down during and after the break: 07h gives 0Fh, 25h gives 2Dh.
    struct Case {
        uint8_t flow_off, flow_lines, start, end;
    } cases[] = {{0, 0x20, 0x2F, 0x27}, {1, 0x20, 0x0F, 0x07}, {1, 0x02, 0x2D, 0x25}, {1, 0x22, 0x0D, 0x05}};
    for (const Case& c : cases) {
        open(c.flow_lines);
        port_state.flow_off = c.flow_off;
        sio_send_break(0);
        // One start command, 180000 wait writes and one end command.
        ASSERT_EQ(ports.records.size(), 180002u);
        EXPECT_EQ(ports.records.front(), (PortAccessRecord{out, 0x32, c.start}));
        EXPECT_EQ(ports.records.back(), (PortAccessRecord{out, 0x32, c.end}));
        // ASSERT rather than EXPECT, so that a wrong value stops at the first record and does not
        // report thousands.
        for (size_t i = 1; i + 1 < ports.records.size(); ++i)
            ASSERT_EQ(ports.records[i], (PortAccessRecord{out, slow_wait, c.start})) << i;
        EXPECT_TRUE(ports.interrupt_switches.empty());
    }
}

TEST_F(BuiltinPort, ErrorResetKeepsTheDroppedLinesAndClearsTheBreakFlag)
{
    struct Case {
        uint8_t flow_off, flow_lines, command;
    } cases[] = {{0, 0x20, 0x37}, {1, 0x20, 0x17}, {1, 0x02, 0x35}, {1, 0x22, 0x15}};
    for (const Case& c : cases) {
        open(c.flow_lines);
        port_state.flow_off = c.flow_off;
        port_state.break_flag = 1;
        sio_reset_error(0);
        EXPECT_EQ(ports.records, (Records{{out, 0x32, c.command}}));
        EXPECT_EQ(sio_break_seen(0), 0);
    }
}

TEST_F(BuiltinPort, ChannelZeroDispatchReachesTheDriver)
{
    // Goes through the calls that take a channel number, to show that channel 0 leads to the same
    // open, set format and close as the direct calls above.
    ports.vectors[0x0C] = previous_handler;
    EXPECT_EQ(sio_open(0, config()), 0);
    EXPECT_EQ(port_state.flow_lines, 0x20);
    EXPECT_EQ(ports.vectors[0x0C], &sio_isr);
    EXPECT_EQ(sio_set_format(0, 9, 0x4E), 0);
    EXPECT_EQ(sio_close(0), 0);
    EXPECT_EQ(ports.vectors[0x0C], &previous_handler);
}
} // namespace

// The emulated PC-9801 with the real serial driver on it: channel 0 opened
// through sio_open, bytes through the line end, the USART, the 8259A and
// sio_isr into the rings and back out, flow control on RTS, frame and
// speed, break and modem lines, and the machine's part in the idle wait.

#include "fake_line_end.h"

#include "platform/host/idle_wait.h"
#include "platform/pc98/pc98_machine.h"
#include "serial/builtin_port.h"
#include "serial/channel.h"
#include "serial/link_config.h"
#include "serial/port_state.h"
#include "support/key_pipe.h"
#include "support/memory_line.h"
#include "support/server_globals.h"

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <vector>

namespace {
using enum PortDirection;

// Test bytes 3, 10, 17 and so on, modulo 256. Since 7 is odd, 256 bytes in a row are all
// different, so a lost, doubled or swapped byte shows up in a comparison.
std::vector<uint8_t> sequence(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Takes received bytes as the request loop does, letting the idle wait run
// between them, until `count` have come or nothing more comes.
std::vector<uint8_t> receive(size_t count)
{
    std::vector<uint8_t> got;
    for (int quiet = 0; got.size() < count && quiet < 3;) {
        idle_poll_now();
        if (sio_rx_count(0) == 0) {
            // Three empty polls in a row end the loop, so a lost byte gives the caller a short
            // vector instead of a hang. The count starts again whenever something arrives, because
            // draining the ring may turn RTS on and bring more.
            ++quiet;
            continue;
        }
        quiet = 0;
        while (sio_rx_count(0) > 0)
            got.push_back(static_cast<uint8_t>(sio_getc(0)));
    }
    return got;
}

// Channel 0 on a machine with default settings, with a line end in memory. The channel is not
// opened here, so a test can change `config` or look at the machine before it calls open().
class MachineLine : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::reset_server_globals();
        port_access_install(&machine);
        machine.attach_line(0, &line);
    }
    void TearDown() override
    {
        // The line comes off while the port access is still installed, the reverse of the order in
        // SetUp.
        machine.detach_lines();
        port_access_install(nullptr);
    }

    // Opens with the current `config`, so changes to it must come first. The frames and modem
    // controls that the open itself caused are forgotten; breaks and thresholds are kept. A failed
    // ASSERT leaves this helper only, not the test that called it.
    void open()
    {
        ASSERT_EQ(sio_open(0, config), 0);
        line.frames.clear();
        line.controls.clear();
    }

    // The descriptors and timeout that the machine gives the idle wait.
    int ask_the_waker(std::vector<pollfd>& descriptors)
    {
        // Runs both halves of a wait with no poll() between them, so made-up descriptors do no
        // harm. The second half still reads the line and delivers bytes. Descriptors are appended,
        // so a caller that looks at entry 0 must clear the vector between calls.
        int timeout = machine.idle_waker().before_wait(descriptors);
        machine.idle_waker().after_wait(descriptors.data(), descriptors.size());
        return timeout;
    }

    // Declared before the machine and so destroyed after it, because the machine is given a
    // pointer to this line.
    FakeLineEnd line;
    Pc98Machine machine;
    LinkConfig config = default_link_config;
};

TEST_F(MachineLine, OpenWithTheDefaultRecordSetsTheLineAndInstallsTheHandler)
{
    ASSERT_EQ(sio_open(0, config), 0);
    ASSERT_FALSE(line.frames.empty());
    EXPECT_EQ(line.frames.back(), (LineFrame{19200, 8, Parity::none, StopBits::one}));
    ASSERT_FALSE(line.controls.empty());
    EXPECT_EQ(line.controls.back(), (ModemControl{.rts = true, .dtr = true}));
    EXPECT_EQ(machine.get_vector(0x0C), &sio_isr);
    EXPECT_EQ(machine.master_pic().mask_register() & 0x10, 0);
    EXPECT_EQ(machine.system_ppi().port_c_latch() & 0x07, 0x01);
    EXPECT_TRUE(machine.interrupts_enabled());
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, AByteFromTheLineReachesTheReceiveRingThroughTheInterrupt)
{
    open();
    line.incoming = {0x41};
    EXPECT_EQ(sio_rx_count(0), 0) << "nothing arrives before the idle wait reads the line";
    idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), 1);
    EXPECT_EQ(sio_getc(0), 0x41);
    EXPECT_EQ(machine.master_pic().in_service_register(), 0) << "the handler ended its interrupt";
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, EveryByteValueCrossesBothWaysUnchanged)
{
    open();
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);

    line.incoming.assign(all.begin(), all.end());
    // 256 bytes are more than the 241 that the ring takes before RTS goes off, so this also passes
    // through a pause and a restart.
    EXPECT_EQ(receive(256), all);

    for (uint8_t byte : all) {
        ASSERT_EQ(sio_putc(0, byte), 0);
        ASSERT_EQ(sio_tx_count(0), 0) << "the handler hands the byte to the USART at once";
    }
    // sent() counts bytes that are queued but not flushed, while `written` below holds flushed
    // bytes only. The pair of checks separates reaching the line from being flushed.
    EXPECT_EQ(line.sent(), all);
    idle_poll_now();
    EXPECT_EQ(line.written, all) << "the idle wait flushes the line";
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, RtsOffPausesDeliveryAndNoByteIsLost)
{
    open();
    std::vector<uint8_t> bytes = sequence(300);
    line.incoming.assign(bytes.begin(), bytes.end());

    idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), 241) << "the lines drop above 240";
    EXPECT_FALSE(machine.usart(0).rts());
    EXPECT_EQ(line.controls.back(), (ModemControl{.rts = false, .dtr = true}));
    // 300 - 241 = 59 bytes must still wait, no matter how they are split between the staging
    // buffer and the line end.
    EXPECT_EQ(machine.staged_bytes(0) + line.incoming.size(), 59u);

    idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), 241) << "nothing is delivered while RTS is off";

    // Reading the ring empty is what turns RTS on again; the bytes held back then follow in their
    // order.
    EXPECT_EQ(receive(300), bytes);
    EXPECT_TRUE(machine.usart(0).rts());
    EXPECT_EQ(line.controls.back(), (ModemControl{.rts = true, .dtr = true}));
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, PausedDeliveryAsksTheWaitForNoInput)
{
    line.descriptor = 42; // never polled here: the waker is asked directly
    std::vector<pollfd> descriptors;
    // The descriptor is still handed over with RTS off; just its POLLIN bit is missing. Asking for
    // input that cannot be delivered would make the wait return at once, again and again.
    ask_the_waker(descriptors);
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].events & POLLIN, 0) << "before the open RTS is off";

    open();
    descriptors.clear();
    ask_the_waker(descriptors);
    EXPECT_EQ(descriptors[0].events & POLLIN, POLLIN);

    std::vector<uint8_t> bytes = sequence(300);
    line.incoming.assign(bytes.begin(), bytes.end());
    idle_poll_now();
    descriptors.clear();
    // -1 means that the machine has no wish for a timeout. Bytes are waiting, but they cannot move
    // until the program reads the ring, so waking early would gain nothing.
    EXPECT_EQ(ask_the_waker(descriptors), -1);
    EXPECT_EQ(descriptors[0].fd, 42);
    EXPECT_EQ(descriptors[0].events & POLLIN, 0) << "flow control is off";
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, AFullStagingBufferAsksForNoInput)
{
    open();
    line.descriptor = 42;
    interrupts_off(); // the byte in the USART is not taken
    line.incoming.assign(3000, 0x5A);
    // One byte moves from the staging buffer into the USART and stays there, as no interrupt takes
    // it. The second poll lets the buffer fill up to its capacity again.
    idle_poll_now();
    idle_poll_now();
    EXPECT_EQ(machine.staged_bytes(0), UsartLine::staging_capacity);
    EXPECT_TRUE(machine.usart(0).rxrdy());

    std::vector<pollfd> descriptors;
    EXPECT_EQ(ask_the_waker(descriptors), -1) << "nothing can be delivered: no reason to wake early";
    EXPECT_EQ(descriptors[0].events & POLLIN, 0);

    // Delivery starts inside this call, without another poll, and runs until flow control stops it
    // at 241.
    interrupts_on();
    EXPECT_EQ(sio_rx_count(0), 241);
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, TheWaitEndsAtOnceWhileTheLineMayHoldMore)
{
    // A ring of 4096 has room for all 3000 bytes, so flow control does not interrupt the reads and
    // the staging buffer alone sets the step. The config must change before open().
    static uint8_t big_ring[4096];
    config.rx_buffer = big_ring;
    config.rx_size = sizeof big_ring;
    open();
    line.retry_ms = 1000;
    line.incoming.assign(3000, 0x11);

    std::vector<pollfd> descriptors;
    // The timeout is chosen before the wait and the reading is done after it, so the answer tells
    // of the previous read. The three reads bring 1024, 1024 and 952 bytes. After a full one the
    // next timeout is 0; after the short one it is the line's 1000 again.
    EXPECT_EQ(ask_the_waker(descriptors), 1000) << "nothing read yet: the line's own wish";
    EXPECT_EQ(sio_rx_count(0), 1024) << "the wait read a staging buffer full";
    descriptors.clear();
    EXPECT_EQ(ask_the_waker(descriptors), 0) << "the line end may hold more";
    EXPECT_EQ(sio_rx_count(0), 2048);
    descriptors.clear();
    ask_the_waker(descriptors);
    EXPECT_EQ(sio_rx_count(0), 3000);
    descriptors.clear();
    EXPECT_EQ(ask_the_waker(descriptors), 1000);
    EXPECT_EQ(sio_close(0), 0);
}

// What the driver says it waits for, less what the ring, the USART and the
// staging buffer hold already, is what the line end may gather before the
// wait wakes; for that one wait only.
TEST_F(MachineLine, ExpectedBytesLetTheLineGatherTheRestForOneWaitOnly)
{
    // No descriptor is set on the line, so the vector below stays empty and needs no clearing.
    // Nothing reads the ring in this test either, so its three bytes count in each sum.
    open();
    std::vector<uint8_t> bytes = sequence(3);
    line.incoming.assign(bytes.begin(), bytes.end());
    idle_poll_now();
    ASSERT_EQ(sio_rx_count(0), 3);

    std::vector<pollfd> descriptors;
    sio_expect(0, 10);
    ask_the_waker(descriptors);
    ASSERT_FALSE(line.thresholds.empty());
    EXPECT_EQ(line.thresholds.back(), 7u) << "ten expected, three in the ring";
    ask_the_waker(descriptors);
    EXPECT_EQ(line.thresholds.back(), 1u) << "an expectation holds for one wait only";

    // 3 - 3 leaves nothing to gather, and the threshold then falls back to 1, not 0: the next byte
    // is enough to wake the wait.
    sio_expect(0, 3);
    ask_the_waker(descriptors);
    EXPECT_EQ(line.thresholds.back(), 1u) << "all of it is in the ring already";

    interrupts_off(); // one byte stays in the USART, one in the staging buffer
    line.incoming.assign({0x41, 0x42});
    idle_poll_now();
    ASSERT_TRUE(machine.usart(0).rxrdy());
    ASSERT_EQ(machine.staged_bytes(0), 1u);
    sio_expect(0, 10);
    ask_the_waker(descriptors);
    EXPECT_EQ(line.thresholds.back(), 5u) << "ten expected: three in the ring, one in the USART, one staged";
    interrupts_on();
    EXPECT_EQ(sio_close(0), 0);
}

// While flow control holds the line back, nothing it gathers could be taken.
TEST_F(MachineLine, NoGatheringWhileFlowControlHoldsTheLineBack)
{
    open();
    std::vector<uint8_t> bytes = sequence(241);
    line.incoming.assign(bytes.begin(), bytes.end());
    idle_poll_now();
    ASSERT_EQ(sio_rx_count(0), 241) << "the ring is at the point where RTS goes off";
    std::vector<pollfd> descriptors;
    // Without the pause the threshold would be 250 - 241 = 9. With RTS off it must stay at 1.
    sio_expect(0, 250);
    ask_the_waker(descriptors);
    ASSERT_FALSE(line.thresholds.empty());
    EXPECT_EQ(line.thresholds.back(), 1u);
    EXPECT_EQ(sio_close(0), 0);
}

// Uses a real pipe, because this test goes through poll() itself. The byte in the pipe is just a
// signal: the fake line reads from `incoming`, so the pipe stays readable.
TEST_F(MachineLine, TheIdleWaitPassesTheLinesDescriptorsAndWhatHappened)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    line.descriptor = pipe_ends[0];
    open();
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);

    idle_wait(-1, 10000); // returns at once: the pipe is readable

    ASSERT_EQ(line.polled.size(), 1u);
    EXPECT_EQ(line.polled[0].fd, pipe_ends[0]);
    EXPECT_EQ(line.polled[0].revents & POLLIN, POLLIN);
    EXPECT_EQ(sio_close(0), 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// Bytes are pushed straight into the USART, past the line end and the pause on RTS, which would
// otherwise stop delivery at 241. A ring of 256 holds 255 bytes, so the last one is dropped and
// the read after the 255th finds the ring empty.
TEST_F(MachineLine, AFullRingDropsTheTwoHundredFiftySixthByteAndKeepsTheOthers)
{
    open();
    std::vector<uint8_t> bytes = sequence(256);
    for (uint8_t byte : bytes)
        machine.push_received_byte(0, byte);
    EXPECT_EQ(sio_rx_count(0), 255);
    for (size_t i = 0; i < 255; ++i)
        ASSERT_EQ(sio_getc(0), bytes[i]) << i;
    EXPECT_EQ(sio_getc(0), -1);
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, AByteTheLineCannotTakeWaitsUntilAFlushMakesRoom)
{
    open();
    line.room = 0;
    // The USART accepts the first byte and cannot pass it on, so the second has to stay in the
    // transmit ring.
    sio_putc(0, 0x11);
    sio_putc(0, 0x22);
    EXPECT_TRUE(machine.usart(0).transmit_pending());
    EXPECT_EQ(sio_tx_count(0), 1) << "the USART is not ready for the second byte";

    idle_poll_now();
    EXPECT_EQ(sio_tx_count(0), 1) << "the line still takes nothing";

    line.room = FakeLineEnd::unlimited;
    // One poll is enough for both: once the first byte leaves the USART, the second can follow it,
    // and the order is kept.
    idle_poll_now();
    EXPECT_EQ(sio_tx_count(0), 0);
    EXPECT_EQ(line.sent(), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, InterruptsOffHoldTheByteUntilInterruptsOn)
{
    open();
    interrupts_off();
    line.incoming = {0x55};
    idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), 0);
    EXPECT_TRUE(machine.usart(0).rxrdy());
    // The waiting interrupt is served as soon as interrupts are allowed, so the byte is in the
    // ring without another poll.
    interrupts_on();
    EXPECT_EQ(sio_rx_count(0), 1);
    EXPECT_EQ(sio_close(0), 0);
}

// A line end that tells clients apart: the end of one client's bytes
// reaches the driver only after those bytes, and the next client's only
// after the driver has taken the end.
class MachineClientEnd : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::reset_server_globals();
        port_access_install(&machine);
        machine.attach_line(0, &pair.machine_end());
        // Opened here and closed in TearDown, while the port access is still installed, so the
        // tests begin with a channel ready to use.
        ASSERT_EQ(sio_open(0, default_link_config), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(sio_close(0), 0);
        machine.detach_lines();
        port_access_install(nullptr);
    }
    // Bit 15 of the status word is DSR.
    bool dsr() { return sio_status(0) & 0x8000; }

    // Declared before the machine, which keeps using its end of the pair until the lines are
    // detached.
    MemoryLinePair pair;
    Pc98Machine machine;
};

TEST_F(MachineClientEnd, ShowsOnceEveryByteBeforeItIsInTheRingAndHoldsTheNextClientUntilAnErrorReset)
{
    pair.push({1, 2});
    EXPECT_EQ(receive(2), (std::vector<uint8_t>{1, 2}));
    pair.push({3});
    pair.end_client(ClientEnd::gone);
    pair.push({9}); // the next client's
    // The last byte still in the USART (interrupts off): no end yet.
    interrupts_off();
    // Two polls give the end a chance to overtake the byte that is stuck in the USART; it must
    // not.
    idle_poll_now();
    idle_poll_now();
    EXPECT_TRUE(machine.usart(0).rxrdy());
    EXPECT_EQ(sio_client_end(0), client_end_none);
    interrupts_on();
    EXPECT_EQ(receive(1), std::vector<uint8_t>{3});
    EXPECT_EQ(sio_client_end(0), client_end_gone);
    EXPECT_FALSE(dsr()) << "a line that went away shows DSR off with the end";
    // receive() polls three times before it gives up, so the 9 had several chances to slip
    // through.
    EXPECT_TRUE(receive(1).empty()) << "the next client's byte came before the end was taken";
    EXPECT_EQ(pair.ends_taken(), 0u);

    // The error reset is the driver's sign that it has dealt with the end. The machine then takes
    // the end from the line, which frees the next client's byte and shows DSR on again.
    sio_reset_error(0);
    EXPECT_EQ(pair.ends_taken(), 1u);
    EXPECT_EQ(sio_client_end(0), client_end_none);
    EXPECT_TRUE(dsr());
    EXPECT_EQ(receive(1), std::vector<uint8_t>{9});
}

TEST_F(MachineClientEnd, AClientThatClosedALineThatStaysLeavesDsrOn)
{
    pair.push({4});
    pair.end_client(ClientEnd::closed);
    EXPECT_EQ(receive(1), std::vector<uint8_t>{4});
    // Unlike `gone`, `closed` ends the client but not the line, so DSR must not be used alone to
    // find the end of a client.
    EXPECT_EQ(sio_client_end(0), client_end_closed);
    EXPECT_TRUE(dsr());
    // The status read does not take the end; only the error reset does.
    EXPECT_EQ(sio_client_end(0), client_end_closed);
    sio_reset_error(0);
    EXPECT_EQ(sio_client_end(0), client_end_none);
}

TEST_F(MachineLine, AfterCloseBytesWaitAndTheVectorIsBack)
{
    open();
    EXPECT_EQ(sio_close(0), 0);
    EXPECT_EQ(machine.get_vector(0x0C), nullptr);
    line.incoming = {1, 2, 3};
    idle_poll_now();
    EXPECT_EQ(sio_rx_count(0), 0);
    // The close sets the mask bit that the open cleared. With the vector gone too, an interrupt
    // from this line would have no handler.
    EXPECT_EQ(machine.master_pic().mask_register() & 0x10, 0x10);
}

TEST_F(MachineLine, BreakGoesToTheLineAndAReceivedBreakSetsTheFlag)
{
    open();
    sio_send_break(0);
    EXPECT_EQ(line.breaks.back(), false);
    ASSERT_GE(line.breaks.size(), 2u);
    // The last two calls are the pulse: break on, then off. Checking from the back keeps the test
    // clear of calls made by the open.
    EXPECT_EQ(line.breaks[line.breaks.size() - 2], true);

    machine.push_received_break(0);
    EXPECT_EQ(sio_break_seen(0), 1);
    // A received break also puts a zero byte into the ring, which a reader has to take like any
    // other.
    EXPECT_EQ(sio_getc(0), 0x00);
    sio_reset_error(0);
    EXPECT_EQ(sio_break_seen(0), 0);
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, ModemLinesComeBackAsStatusAndSignalBits)
{
    open();
    // DSR on sets 0x8000, while the two other bits are set when their line is off: 0x40 for CTS
    // and 0x20 for DCD. With all three off, 0x0580 + 0x40 + 0x20 = 0x05E0.
    struct Case {
        ModemStatus status;
        uint16_t expected;
    } cases[] = {
        {{.cts = true, .dsr = true, .dcd = true}, 0x8580},
        {{.cts = false, .dsr = true, .dcd = true}, 0x85C0},
        {{.cts = true, .dsr = false, .dcd = false}, 0x05A0},
        {{.cts = false, .dsr = false, .dcd = false}, 0x05E0},
    };
    for (const Case& c : cases) {
        line.status = c.status;
        idle_poll_now(); // the machine learns the lines in the idle wait
        EXPECT_EQ(sio_status(0), c.expected);
    }
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, TheRecorderSeesEveryPortAccessWhileOn)
{
    open();
    machine.set_recording(Pc98Machine::Recording::on);
    sio_status(0);
    // One status read makes three accesses, and the order is part of the check. The two bytes
    // read, 0x85 and 0x80, are the halves of the status word 0x8580; between them comes a write to
    // the wait port.
    EXPECT_EQ(machine.recorded_accesses(),
              (std::vector<PortAccessRecord>{{in, 0x32, 0x85}, {out, 0xBFDB, 0x85}, {in, 0x33, 0x80}}));
    machine.set_recording(Pc98Machine::Recording::off);
    sio_status(0);
    // Switching the recorder off stops new entries but keeps the old ones until they are cleared.
    EXPECT_EQ(machine.recorded_accesses().size(), 3u);
    machine.clear_recorded_accesses();
    EXPECT_TRUE(machine.recorded_accesses().empty());
    EXPECT_EQ(sio_close(0), 0);
}

TEST_F(MachineLine, TheWakerRunsOnlyWhileALineIsAttached)
{
    idle_poll_now();
    // after_poll() is called once per wait, so the counter tells whether the machine took part.
    EXPECT_EQ(line.after_polls, 1);
    machine.detach_lines();
    idle_poll_now();
    EXPECT_EQ(line.after_polls, 1);
    machine.attach_line(0, &line);
    idle_poll_now();
    EXPECT_EQ(line.after_polls, 2);
}

// A clock, a rate index and a mode byte with the frame they must give. Going by the cases below,
// the mode's top two bits choose the stop bits, 0x20 even parity, 0x10 parity at all, and 0x0C the
// data bits from 5 to 8. So 0x9E = 1001 1110 is 8 bits, odd, one and a half.
struct FrameCase {
    bool slow_clock;
    int16_t speed_index;
    uint8_t mode_byte;
    LineFrame frame;
};

// Names the case in test listings (its padding bytes would otherwise be shown).
void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << (c.slow_clock ? "1.9968 MHz" : "2.4576 MHz") << ", index " << c.speed_index << ", mode 0x" << std::hex
         << int{c.mode_byte} << std::dec;
}

class MachineFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(MachineFrame, ModeDivisorAndClockBecomeTheLineFrame)
{
    const FrameCase& c = GetParam();
    FakeLineEnd line;
    // The clock is fixed when the machine is built, so this test makes its own instead of using
    // MachineLine.
    Pc98Machine machine({.clock_1_9968_mhz = c.slow_clock});
    port_access_install(&machine);
    machine.attach_line(0, &line);
    ASSERT_EQ(sio_open(0, default_link_config), 0);
    ASSERT_EQ(sio_set_format(0, c.speed_index, c.mode_byte), 0);
    ASSERT_FALSE(line.frames.empty());
    EXPECT_EQ(line.frames.back(), c.frame);
    EXPECT_EQ(sio_close(0), 0);
    machine.detach_lines();
    port_access_install(nullptr);
}

// On the fast clock the rate is 75 * 2^index, and index -1 gives the same 75 as index 0. The slow
// clock gives 1996800 / 16 = 124800, which does not divide evenly for each rate: 19200 would need
// 6.5, the divisor becomes 6 and the line runs at 20800. For 9600 it is exactly 13.
INSTANTIATE_TEST_SUITE_P(
    Frames, MachineFrame,
    testing::Values(FrameCase{false, 10, 0x4E, {76800, 8, Parity::none, StopBits::one}},
                    FrameCase{false, 8, 0xFA, {19200, 7, Parity::even, StopBits::two}},
                    FrameCase{false, 0, 0x5A, {75, 7, Parity::odd, StopBits::one}},
                    FrameCase{false, -1, 0x9E, {75, 8, Parity::odd, StopBits::one_and_half}},
                    FrameCase{false, 5, 0x42, {2400, 5, Parity::none, StopBits::one}},
                    FrameCase{true, 8, 0x4E, {20800, 8, Parity::none, StopBits::one}},
                    FrameCase{true, 9, 0x7E, {41600, 8, Parity::even, StopBits::one}},
                    FrameCase{true, 7, 0x4E, {9600, 8, Parity::none, StopBits::one}}));

// Counts the descriptors that the wakers registered before it put into the
// idle wait: while the machine lives, its line's; once it has gone, none.
class DescriptorProbe final : public IdleWaker {
public:
    int before_wait(std::vector<pollfd>& descriptors) override
    {
        // Counts without adding any, so the number is what earlier wakers put in. It is right only
        // if the probe is registered after the waker it watches.
        seen = descriptors.size();
        return -1;
    }
    void after_wait(const pollfd*, size_t) override {}

    size_t seen = 0;
};

// The machine is destroyed with its line still attached, as detach_lines() is not called. Its
// destructor alone has to take its waker out of the idle wait.
TEST(MachineLifetime, TheMachineCanGoAfterTheDriverClosedThePort)
{
    port_state = PortState{};
    KeyPipe pipe;
    ASSERT_TRUE(pipe.usable());
    FakeLineEnd line; // outlives the machine, so a waker left behind would still reach it
    line.descriptor = pipe.keyboard();
    DescriptorProbe probe;
    {
        Pc98Machine machine;
        port_access_install(&machine);
        machine.attach_line(0, &line);
        idle_add_waker(&probe); // after the machine's waker
        ASSERT_EQ(sio_open(0, default_link_config), 0);
        EXPECT_EQ(sio_close(0), 0);
        idle_poll_now();
        EXPECT_EQ(probe.seen, 1u) << "the machine's waker puts its line into the wait";
        // The port access goes first, so that the driver has no pointer to a machine that no
        // longer exists.
        port_access_install(nullptr);
    }
    int polls_while_alive = line.after_polls;
    idle_poll_now();
    // The probe lives on this stack, so it must leave the idle wait before the test returns.
    idle_remove_waker(&probe);
    EXPECT_EQ(probe.seen, 0u) << "a waker of the machine is left behind";
    EXPECT_EQ(line.after_polls, polls_while_alive) << "the line was polled after the machine had gone";
}

TEST(MachinePorts, UnknownPortsReadAsAnOpenBusAndTheClockBitFollowsTheSetting)
{
    Pc98Machine fast;
    Pc98Machine slow({.clock_1_9968_mhz = true});
    // Bit 0x20 of port 0x42 reports the clock: set for 1.9968 MHz, clear for 2.4576 MHz.
    EXPECT_EQ(fast.in(0x42) & 0x20, 0);
    EXPECT_EQ(slow.in(0x42) & 0x20, 0x20);
    EXPECT_EQ(fast.in(0x1234), 0xFF);
    EXPECT_EQ(fast.bios_word_0500(), 0);
    Pc98Machine with_word({.bios_word = 0x0800});
    EXPECT_EQ(with_word.bios_word_0500(), 0x0800);
}
// Reads and writes reach the same chip through every port, the board's
// ports under its board byte only, also where the board byte puts them
// among the fixed ports (00h) or beside the slow wait port (BFh).
TEST(MachinePorts, EveryPortReachesItsChipForReadAndWriteUnderAnyBoardByte)
{
    for (uint8_t board_byte : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0xBF}}) {
        SCOPED_TRACE(testing::Message() << "board byte " << int{board_byte});
        // A new machine for each board byte, so values written in one round cannot satisfy the
        // checks of the next.
        Pc98Machine machine({.board_byte = board_byte, .switch_setting = {5, 3}});
        auto board = [board_byte](uint8_t low) { return static_cast<uint16_t>(board_byte << 8 | low); };
        // Flipping 0x10 gives the high bytes 0x10, 0x11 and 0xAF, which match neither the board
        // nor the fixed ports used here. Port D1h of board byte 01h is 0x01D1, and elsewhere it is
        // 0x11D1.
        auto elsewhere = [board_byte](uint8_t low) { return static_cast<uint16_t>((board_byte ^ 0x10) << 8 | low); };

        machine.out(0x02, 0x5A);
        machine.out(0x0A, 0xA5);
        EXPECT_EQ(machine.in(0x02), 0x5A) << "master mask";
        EXPECT_EQ(machine.in(0x0A), 0xA5) << "slave mask";
        machine.out(0x35, 0x03);
        EXPECT_EQ(machine.system_ppi().port_c_latch(), 0x03);
        machine.out(0x32, 0x4E);
        EXPECT_EQ(machine.usart(0).mode(), 0x4E);

        machine.out(board(0xD1), 7);
        machine.out(board(0xD7), 0x42);
        machine.out(board(0xB2), 0x01);
        machine.out(board(0xBB), 0x4D);
        // The board's own values count channels from 0, so entry 1 belongs to channel 2. The
        // machine's usart() has the built-in port as 0, so channel 2 is number 2 there.
        EXPECT_EQ(machine.extension_board().rate_value(0), 7);
        EXPECT_EQ(machine.extension_board().control_value(1), 0x42);
        EXPECT_EQ(machine.extension_board().interrupt_enable(1), 0x01);
        EXPECT_EQ(machine.usart(2).mode(), 0x4D);
        EXPECT_EQ(machine.usart(1).mode(), 0x00) << "channel 1's USART took channel 2's mode";
        EXPECT_EQ(machine.in(board(0xB0)) & 0x07, 5) << "channel 1's switch";
        EXPECT_EQ(machine.in(board(0xB2)) & 0x07, 3) << "channel 2's switch";

        machine.out(elsewhere(0xD1), 3);
        machine.out(elsewhere(0xB3), 0x4E);
        EXPECT_EQ(machine.extension_board().rate_value(0), 7) << "a board port under another high byte";
        EXPECT_EQ(machine.usart(1).mode(), 0x00);
        EXPECT_EQ(machine.in(elsewhere(0xB0)), 0xFF);

        machine.out(0x5F, 0x12);
        // With board byte BFh this port shares its high byte with the board's ports and must still
        // act as a wait port. The last check shows that neither write spilled over into the
        // master's mask.
        machine.out(0xBFDB, 0x34);
        EXPECT_EQ(machine.in(0xBFDB), 0xFF) << "the wait ports take writes and answer nothing";
        EXPECT_EQ(machine.in(0x02), 0x5A);
    }
}
} // namespace

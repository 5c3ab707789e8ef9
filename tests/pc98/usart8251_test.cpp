// The 8251A model through its two offsets: the programming sequence, the
// command and status bits, and the pins it drives.

#include "platform/pc98/usart8251.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Expecting = Usart8251::Expecting;

class Usart : public testing::Test {
protected:
    Usart8251::Lines lines()
    {
        return {
            .transmit =
                [this](uint8_t byte) {
                    // Answering false leaves the byte with the chip, which offers it again on
                    // retry_transmit().
                    if (!far_side_ready)
                        return false;
                    sent.push_back(byte);
                    return true;
                },
            .outputs_changed = [this] { ++output_changes; },
            .controls_changed = [this] { ++control_changes; },
            .mode_written = [this](uint8_t mode) { modes.push_back(mode); },
            .errors_reset = [this] { ++error_resets; },
        };
    }

    // Mode 4Eh (8N1, x16) and command 27h, as the driver programs it.
    void program(uint8_t command = 0x27)
    {
        // The first write to offset 1 after a reset is the mode; with this asynchronous mode the
        // next ones are commands, so the order is fixed.
        usart.write(1, 0x4E);
        usart.write(1, command);
    }

    std::vector<uint8_t> sent;
    std::vector<uint8_t> modes;
    int output_changes = 0;
    int error_resets = 0;
    int control_changes = 0;
    bool far_side_ready = true;
    // Declared last: its callbacks use the members above, which must exist before it and outlive
    // it.
    Usart8251 usart{lines()};
};

TEST_F(Usart, ThreeZerosAndAnInternalResetReachModeFromEveryState)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> before;
        Expecting state;
    } cases[] = {
        {"after reset", {}, Expecting::mode},
        {"async mode written", {0x4E}, Expecting::command},
        {"sync mode, two sync characters", {0x00}, Expecting::first_sync_character},
        {"sync mode, one sync character", {0x80}, Expecting::second_sync_character},
        {"after a command", {0x4E, 0x27}, Expecting::command},
    };
    for (const Case& c : cases) {
        Usart8251 chip;
        for (uint8_t b : c.before)
            chip.write(1, b);
        EXPECT_EQ(chip.expecting(), c.state) << c.name;
        // Mode is the worst case: the first 00h is taken as a sync mode with two sync characters,
        // the next two fill them, and 40h is then a command, the internal reset. Where a command
        // is expected, the zeros just clear the command bits.
        for (uint8_t b : {0x00, 0x00, 0x00, 0x40})
            chip.write(1, b);
        EXPECT_EQ(chip.expecting(), Expecting::mode) << c.name;
        chip.write(1, 0x4E);
        EXPECT_EQ(chip.expecting(), Expecting::command) << c.name;
    }
}

TEST_F(Usart, CommandDrivesTheModemPinsAndReportsChanges)
{
    program(0x27);
    EXPECT_EQ(modes, (std::vector<uint8_t>{0x4E}));
    EXPECT_TRUE(usart.rts());
    EXPECT_TRUE(usart.dtr());
    EXPECT_TRUE(usart.receiver_enabled());
    EXPECT_EQ(control_changes, 1);

    usart.write(1, 0x07); // RTS dropped
    EXPECT_FALSE(usart.rts());
    EXPECT_TRUE(usart.dtr());
    usart.write(1, 0x07); // no change, no report
    EXPECT_EQ(control_changes, 2);

    // 2Fh sets break (bit 3) and raises RTS again in one write: one report, the third; the reset
    // below gives the fourth.
    usart.write(1, 0x2F);
    EXPECT_TRUE(usart.sending_break());
    usart.write(1, 0x40); // internal reset: every command bit clear
    EXPECT_FALSE(usart.rts());
    EXPECT_FALSE(usart.dtr());
    EXPECT_FALSE(usart.sending_break());
    EXPECT_EQ(control_changes, 4);
}

TEST_F(Usart, StatusShowsTheBuffersAndAReadOfItChangesNothing)
{
    program();
    // The model starts with DSR on: bit 7 is set before any set_dsr() call.
    EXPECT_EQ(usart.read(1), 0x85); // TxRDY, TxEMPTY, DSR
    EXPECT_EQ(usart.read(1), 0x85);

    EXPECT_TRUE(usart.receive(0xA5));
    EXPECT_EQ(usart.read(1), 0x87);
    EXPECT_TRUE(usart.rxrdy());
    // Reading the data takes the byte and drops RxRDY, so 87h returns to 85h; reading the status
    // does not.
    EXPECT_EQ(usart.read(0), 0xA5);
    EXPECT_FALSE(usart.rxrdy());
    EXPECT_EQ(usart.read(1), 0x85);

    usart.set_dsr(false);
    EXPECT_EQ(usart.read(1), 0x05);
}

TEST_F(Usart, AnUnreadByteIsOverwrittenWithAnOverrunThatErrorResetClears)
{
    program();
    usart.receive(0x01);
    usart.receive(0x02);
    EXPECT_EQ(usart.read(1) & Usart8251::status_overrun_error, Usart8251::status_overrun_error);
    EXPECT_EQ(usart.read(0), 0x02);
    // 37h is 27h plus bit 4. That bit acts on the write and is not kept, so command() still gives
    // 27h.
    usart.write(1, 0x37); // error reset is a pulse
    EXPECT_EQ(usart.read(1) & Usart8251::status_overrun_error, 0);
    EXPECT_EQ(usart.command(), 0x27);
}

TEST_F(Usart, ABreakArrivesAsZeroWithFramingErrorAndBreakDetectUntilTheNextByte)
{
    program();
    usart.receive_break();
    EXPECT_EQ(usart.read(1) & 0x62, 0x62); // break detect, framing error, RxRDY
    EXPECT_EQ(usart.read(0), 0x00);
    // Reading the character does not clear break detect; the next received byte does.
    EXPECT_TRUE(usart.read(1) & Usart8251::status_break_detect);
    usart.receive(0x41);
    EXPECT_FALSE(usart.read(1) & Usart8251::status_break_detect);
}

TEST_F(Usart, AFramingErrorAloneHoldsWithoutACharacterUntilAnErrorResetIsReported)
{
    program();
    usart.receive_framing_error();
    // Mask 62h covers break detect (40h), framing error (20h) and RxRDY (02h); 20h alone must be
    // left.
    EXPECT_EQ(usart.read(1) & 0x62, Usart8251::status_framing_error) << "no character, no break";
    // A command without bit 4 leaves the flag and makes no report.
    usart.write(1, 0x27);
    EXPECT_TRUE(usart.read(1) & Usart8251::status_framing_error);
    EXPECT_EQ(error_resets, 0);
    usart.write(1, 0x37);
    EXPECT_FALSE(usart.read(1) & Usart8251::status_framing_error);
    EXPECT_EQ(error_resets, 1);
    usart.write(1, 0x40); // an internal reset clears the flags too
    EXPECT_EQ(error_resets, 2);
}

TEST_F(Usart, ADisabledReceiverLosesTheByte)
{
    program(0x23); // transmitter only
    // 23h is 27h without bit 2, receive enable; receive() answers false and stores nothing.
    EXPECT_FALSE(usart.receive(0x41));
    EXPECT_FALSE(usart.rxrdy());
}

TEST_F(Usart, ReceivedBitsAboveTheCharacterLengthReadAsZero)
{
    struct Case {
        // Bits 2 and 3 of the mode give the length: 42h has 00, 5 bits, so FFh reads as 1Fh; 4Eh
        // has 11, 8 bits.
        uint8_t mode, received;
    } cases[] = {{0x42, 0x1F}, {0x46, 0x3F}, {0x4A, 0x7F}, {0x4E, 0xFF}};
    for (const Case& c : cases) {
        Usart8251 chip;
        chip.write(1, c.mode);
        chip.write(1, 0x27);
        chip.receive(0xFF);
        EXPECT_EQ(chip.read(0), c.received) << std::hex << int(c.mode);
    }
}

TEST_F(Usart, ATransmittedByteLeavesAtOnceWhenTheFarSideTakesIt)
{
    program();
    usart.write(0, 0x5A);
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x5A}));
    // The transmit callback ran inside the write, so the buffer is empty again on return.
    EXPECT_TRUE(usart.txrdy());
    EXPECT_TRUE(usart.txempty());
}

TEST_F(Usart, AByteTheFarSideRefusesIsHeldUntilARetryFindsItReady)
{
    program();
    far_side_ready = false;
    int changes = output_changes;
    usart.write(0, 0x5A);
    EXPECT_FALSE(usart.txrdy());
    EXPECT_FALSE(usart.txempty());
    EXPECT_EQ(usart.read(1) & 0x05, 0);
    EXPECT_GT(output_changes, changes);

    // Still refused: the byte stays pending and is not lost.
    usart.retry_transmit();
    EXPECT_FALSE(usart.txrdy());

    far_side_ready = true;
    changes = output_changes;
    usart.retry_transmit();
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x5A}));
    EXPECT_TRUE(usart.txrdy());
    EXPECT_GT(output_changes, changes);
}

TEST_F(Usart, TheTransmitterWaitsForTransmitEnable)
{
    program(0x26); // TxEN off
    EXPECT_FALSE(usart.txrdy()) << "the pin is conditioned by TxEN";
    EXPECT_EQ(usart.read(1) & Usart8251::status_txrdy, Usart8251::status_txrdy) << "the status bit is not";
    usart.write(0, 0x11);
    EXPECT_TRUE(sent.empty());
    // Setting TxEN sends the held byte from the command write itself; no retry_transmit() is
    // needed.
    usart.write(1, 0x27);
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x11}));
    EXPECT_TRUE(usart.txrdy());
}

TEST_F(Usart, InternalResetEmptiesTheBuffers)
{
    program();
    usart.receive(0x33);
    // With the far side ready, 44h would leave at once and there would be no pending byte for the
    // reset to drop.
    far_side_ready = false;
    usart.write(0, 0x44);
    usart.write(1, 0x40);
    EXPECT_FALSE(usart.rxrdy());
    EXPECT_FALSE(usart.transmit_pending());
    EXPECT_EQ(usart.mode(), 0x4E) << "the mode stays until a new one is written";
}
} // namespace

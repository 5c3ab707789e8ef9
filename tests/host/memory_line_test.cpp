// The in-memory line of the tests: bytes cross both ways, writes wait for a
// flush, and its descriptor wakes an idle wait exactly while bytes wait.

#include "support/memory_line.h"

#include <gtest/gtest.h>

namespace {
// Plays both sides of a MemoryLinePair in one thread: the pair stands for the peer through push
// and pull, while machine_end() is the LineEnd being checked. Pushed bytes can be read at once,
// but written ones reach pull only after a flush, and the poll descriptor has to follow the unread
// count. The helper here polls with a zero timeout, so it reports the state at that instant and
// never blocks.
bool wakes(LineEnd& line)
{
    std::vector<pollfd> descriptors;
    line.add_poll_descriptors(descriptors);
    return ::poll(descriptors.data(), descriptors.size(), 0) > 0;
}

TEST(MemoryLine, BytesCrossBothWaysAndWritesWaitForAFlush)
{
    MemoryLinePair pair;
    LineEnd& machine = pair.machine_end();
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);

    pair.push(bytes);
    EXPECT_EQ(pair.unread(), 256u);
    std::vector<uint8_t> received(300);
    ASSERT_EQ(machine.read(received.data(), 100), 100u);
    // Only 256 - 100 = 156 bytes are left for a request of 200: a read comes back short rather
    // than waiting, and gives 0 once drained.
    ASSERT_EQ(machine.read(received.data() + 100, 200), 156u);
    received.resize(256);
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(machine.read(received.data(), 1), 0u);

    for (uint8_t byte : bytes)
        ASSERT_EQ(machine.write(&byte, 1), 1u);
    EXPECT_TRUE(machine.output_pending());
    EXPECT_TRUE(pair.pull().empty());
    machine.flush();
    EXPECT_FALSE(machine.output_pending());
    EXPECT_EQ(pair.pull(), bytes);
    EXPECT_EQ(pair.flush_count(), 1u);
    machine.flush();
    EXPECT_EQ(pair.flush_count(), 1u) << "an empty flush counted";
}

TEST(MemoryLine, DescriptorIsReadyExactlyWhileBytesWait)
{
    MemoryLinePair pair;
    LineEnd& machine = pair.machine_end();
    EXPECT_FALSE(wakes(machine));
    pair.push({1, 2});
    EXPECT_TRUE(wakes(machine));
    pair.push({3});
    uint8_t byte;
    // Two pushes made three bytes; a read that leaves two behind must not clear the readiness.
    ASSERT_EQ(machine.read(&byte, 1), 1u);
    EXPECT_TRUE(wakes(machine)) << "two bytes still wait";
    uint8_t rest[2];
    ASSERT_EQ(machine.read(rest, 2), 2u);
    EXPECT_FALSE(wakes(machine));
    pair.push({4});
    EXPECT_TRUE(wakes(machine));
}

TEST(MemoryLine, ShowsWhatTheMachineAskedOfTheLine)
{
    MemoryLinePair pair;
    LineEnd& machine = pair.machine_end();
    machine.set_frame({76800, 7, Parity::even, StopBits::two});
    machine.set_modem_control({true, false});
    machine.set_break(true);
    EXPECT_EQ(pair.frame(), (LineFrame{76800, 7, Parity::even, StopBits::two}));
    EXPECT_EQ(pair.modem_control(), (ModemControl{true, false}));
    EXPECT_TRUE(pair.break_on());

    // Until the test sets a status, the pair reports these three inputs as on.
    ModemStatus status = machine.modem_status();
    EXPECT_TRUE(status.cts && status.dsr && status.dcd);
    pair.set_modem_status({false, true, false});
    status = machine.modem_status();
    EXPECT_FALSE(status.cts);
    EXPECT_TRUE(status.dsr);
    EXPECT_FALSE(status.dcd);
}
} // namespace

// The COM line on Windows ports. Under wine, scripts/windows-test makes
// COM5, COM6 and COM7 pseudo-terminals whose far end sends back every byte
// (scripts/pty-echo) and names them in KOB_TEST_ECHO_PORTS; each test that
// needs a port has one of its own, since the tests run side by side. What
// wine cannot show (a port opened once only) runs on real Windows alone.

#include "platform/host/os_wait.h"
#include "platform/host/windows_com_line.h"

#include "support/echo_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr int bound_ms = 10000; // ends only a wait that fails

using test_support::echo_port;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// One round of the idle wait on the line alone: its items, the sleep,
// after_poll. Answers what wait_for_items answered.
int wait_on(ComLine& line, int timeout_ms)
{
    std::vector<WaitItem> items;
    line.add_poll_descriptors(items);
    int ready = wait_for_items(items.data(), items.size(), timeout_ms);
    line.after_poll(items.data(), items.size());
    return ready;
}

// Sends `bytes` and takes what comes back until as many have come or the
// bound has passed, through the waits the server's idle loop makes.
std::vector<uint8_t> send_and_receive(ComLine& line, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> received;
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (received.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        if (sent < bytes.size())
            sent += line.write(bytes.data() + sent, bytes.size() - sent);
        line.flush();
        uint8_t buffer[1024];
        size_t count;
        while ((count = line.read(buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + count);
        if (received.size() < bytes.size() && !line.holds_input())
            wait_on(line, 100);
    }
    return received;
}

TEST(ComLine, NamesTheDeviceOfEveryPortTheWayCreateFileTakesIt)
{
    struct Case {
        const char* name;
        const char* path;
    };
    for (Case c : {Case{"COM3", "\\\\.\\COM3"}, Case{"COM10", "\\\\.\\COM10"}, Case{"\\\\.\\COM10", "\\\\.\\COM10"},
                   Case{"\\\\?\\COM4", "\\\\?\\COM4"}})
        EXPECT_EQ(ComLine::device_path(c.name), c.path) << c.name;
}

TEST(ComLine, AMissingPortIsRefusedWithItsReason)
{
    Failure failure;
    EXPECT_EQ(ComLine::open("COM99", FlowControl::none, failure), nullptr);
    EXPECT_EQ(failure_message(failure), "no such port");
}

TEST(ComLine, CarriesEveryByteBothWaysAtEverySpeedOfTheOption)
{
    std::string port = echo_port(0);
    if (port.empty())
        GTEST_SKIP() << "no echoing port (scripts/windows-test makes them)";
    Failure failure;
    auto line = ComLine::open(port, FlowControl::none, failure);
    ASSERT_NE(line, nullptr) << failure_message(failure);
    line->set_modem_control({true, true});

    std::vector<uint8_t> bytes(16 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // wine's port on a pseudo-terminal knows termios's speeds alone (it
    // keeps 38400 for 76,800 bit/s) and the pseudo-terminal keeps no
    // parity and no data bits but 8; a real port takes them all.
    bool real_port = !under_wine();
    for (uint32_t speed : {75u, 150u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 76800u}) {
        line->set_frame({speed, 8, Parity::none, StopBits::one});
        if (speed != 76800 || real_port) {
            EXPECT_EQ(line->problem(), "") << speed << " bit/s";
        }
        EXPECT_EQ(send_and_receive(*line, bytes), bytes) << speed << " bit/s";
    }
    for (LineFrame frame : {LineFrame{9600, 8, Parity::even, StopBits::two}, LineFrame{9600, 7, Parity::odd, StopBits::one}}) {
        line->set_frame(frame);
        if (real_port) {
            EXPECT_EQ(line->problem(), "") << int{frame.data_bits} << " data bits";
        }
        if (frame.data_bits == 8) {
            EXPECT_EQ(send_and_receive(*line, bytes), bytes) << "8E2";
        }
    }
    EXPECT_TRUE(line->far_end_present());
    EXPECT_EQ(line->client_end(), ClientEnd::none);
}

TEST(ComLine, SleepsWhileNothingComesAndWakesForTheFirstByte)
{
    std::string port = echo_port(1);
    if (port.empty())
        GTEST_SKIP() << "no echoing port (scripts/windows-test makes them)";
    Failure failure;
    auto line = ComLine::open(port, FlowControl::rts_cts, failure);
    ASSERT_NE(line, nullptr) << failure_message(failure);
    line->set_frame({19200, 8, Parity::none, StopBits::one});

    // Nothing comes: the wait sleeps its time out, and wakes no sooner.
    uint8_t byte = 0;
    EXPECT_EQ(line->read(&byte, 1), 0u);
    EXPECT_EQ(wait_on(*line, 200), 0) << "the wait woke with nothing come";
    EXPECT_FALSE(line->holds_input());

    const uint8_t sent = 0xA5;
    ASSERT_EQ(line->write(&sent, 1), 1u);
    line->flush();
    // The echo wakes a wait without a timeout (the write's end may wake
    // it first: then it sleeps again).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    size_t count = 0;
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_GT(wait_on(*line, bound_ms), 0) << "the wait ran out: nothing woke it";
        count = line->read(&byte, 1);
    }
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(byte, sent);

    // All taken: the next read is pending and the line is idle again.
    EXPECT_FALSE(line->output_pending());
    EXPECT_EQ(wait_on(*line, 200), 0) << "the wait woke after the byte was taken";
}

TEST(ComLine, APulledCableEndsTheClientAndThePortComesBackUnderItsName)
{
    const char* port = std::getenv("KOB_TEST_PULLED_PORT");
    if (!port)
        GTEST_SKIP() << "no port to pull (scripts/windows-test makes it)";
    Failure failure;
    auto line = ComLine::open(port, FlowControl::none, failure, 100);
    ASSERT_NE(line, nullptr) << failure_message(failure);
    line->set_frame({9600, 8, Parity::none, StopBits::one});

    // The first byte pulls the cable out.
    const uint8_t sent = 0x55;
    ASSERT_EQ(line->write(&sent, 1), 1u);
    line->flush();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    uint8_t byte = 0;
    while (line->client_end() == ClientEnd::none && std::chrono::steady_clock::now() < deadline) {
        wait_on(*line, 100);
        EXPECT_EQ(line->read(&byte, 1), 0u) << "nothing comes back on a pulled cable";
    }
    ASSERT_EQ(line->client_end(), ClientEnd::gone) << "the pulled cable was not seen";
    EXPECT_FALSE(line->far_end_present());
    ModemStatus status = line->modem_status();
    EXPECT_FALSE(status.cts || status.dsr || status.dcd) << "a pulled cable carries no signal";
    EXPECT_EQ(line->write(&sent, 1), 1u) << "what is sent to a pulled cable is dropped";
    line->take_client_end();

    // Plugged in again a second later: the line opens the same name again.
    while (!line->connected() && std::chrono::steady_clock::now() < deadline) {
        std::vector<WaitItem> items;
        line->add_poll_descriptors(items);
        EXPECT_TRUE(items.empty()) << "a port that is gone has nothing to wait on";
        EXPECT_GE(line->retry_timeout_ms(), 0);
        wait_for_items(items.data(), items.size(), line->retry_timeout_ms());
        line->after_poll(items.data(), items.size());
    }
    ASSERT_TRUE(line->connected()) << line->problem();
    EXPECT_EQ(line->problem(), "");
    EXPECT_EQ(line->client_end(), ClientEnd::none);
    EXPECT_EQ(line->retry_timeout_ms(), -1);
}

TEST(ComLine, APortItHoldsOpensForNoOneElse)
{
    if (under_wine())
        GTEST_SKIP() << "wine opens a COM port twice; real Windows once";
    std::string port = echo_port(0).empty() ? "COM1" : echo_port(0);
    Failure failure;
    auto line = ComLine::open(port, FlowControl::none, failure);
    if (!line)
        GTEST_SKIP() << port << ": " << failure_message(failure);
    EXPECT_EQ(ComLine::open(port, FlowControl::none, failure), nullptr);
    EXPECT_EQ(failure_message(failure), "the port is in use by another program");
}

} // namespace

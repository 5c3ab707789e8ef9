// The socket line ends: a listener that serves one client at a time
// (--line=tcp:...) and a connection to an emulator that listens
// (--line=connect:...), each with real sockets on this host.

#include "support/host_backends.h"
#include "line_test_support.h"

#include "platform/host/connect_line.h"
#include "platform/host/line_address.h"
#include "platform/host/line_events.h"
#include "platform/host/tcp_line.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {
using namespace line_test;

// Runs the listening and the connecting line end against real loopback sockets, with test and line
// sharing one thread. Nothing moves inside the line unless it is pumped, so the helpers alternate
// between pumping and looking at the far socket. The tests follow a connection's life: it is
// accepted or made, carries bytes, ends, and the end stays reported until take_client_end() lets
// the line turn to the next peer. Socket owns its descriptor and closes it on reset or
// destruction, which is how a test makes a peer leave at a chosen moment.
class Socket {
public:
    explicit Socket(int fd = -1)
        : fd(fd)
    {
    }
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }
    int get() const { return fd; }

private:
    int fd;
};

// Pumps `line` until `done` holds (bounded).
template <typename Condition>
bool pump_until(LineEnd& line, Condition done)
{
    // The condition is asked before each pump, so one that holds already costs no pump and leaves
    // the line untouched.
    for (int round = 0; round < rounds && !done(); ++round)
        pump(line);
    // Asked once more, so that a condition met by the very last pump still counts.
    return done();
}

// The input events `line` waits for on its first descriptor.
short input_events_of(LineEnd& line)
{
    std::vector<pollfd> descriptors;
    line.add_poll_descriptors(descriptors);
    return descriptors.empty() ? 0 : static_cast<short>(descriptors[0].events & POLLIN);
}

class TcpListenLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        Failure failure;
        opened = open_line("tcp:0", LineOptions{}, failure);
        ASSERT_TRUE(opened.line) << failure_message(failure);
        listener = dynamic_cast<TcpListenLine*>(opened.line.get());
        ASSERT_NE(listener, nullptr);
        port = port_of(opened.announce);
    }
    // Connects a client and lets the line accept it.
    int connect_client()
    {
        int fd = connect_loopback(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(pump_until(*opened.line, [&] { return listener->client_connected(); }));
        return fd;
    }

    OpenedLine opened;
    // A borrowed view of the object in `opened`, needed for client_connected(), which the tests do
    // not reach through LineEnd; it is valid only while `opened` keeps that line.
    TcpListenLine* listener = nullptr;
    uint16_t port = 0;
};

TEST_F(TcpListenLineTest, DefaultListenerIsOnLoopbackOnly)
{
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(opened.announce.rfind("tcp:127.0.0.1:", 0), 0u) << opened.announce;
    EXPECT_NE(port, 0);

    // Any address of this host that is not loopback is refused.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    int tried = 0;
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null check must come before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in address = *reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address.sin_addr.s_addr) >> 24) == 127)
            continue;
        address.sin_port = htons(port);
        Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_NE(::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << entry->ifa_name;
        ++tried;
    }
    ::freeifaddrs(interfaces);
    // With no outside address the loop has proved nothing, so the test reports itself as skipped
    // instead of passed.
    if (tried == 0)
        GTEST_SKIP() << "this host has no address other than loopback";
}

TEST(LineExposure, OnlyAListenerBeyondLoopbackIsReported)
{
    struct Case {
        const char* address;
        bool exposed;
    } cases[] = {
        {"tcp:5000", false},          {"tcp:127.0.0.1:5000", false}, {"tcp:127.1.2.3:5000", false},
        {"tcp:[::1]:5000", false},    {"tcp:0.0.0.0:5000", true},    {"tcp:[::]:5000", true},
        {"connect:10.0.0.1:5000", false}, {"pty", false},            {"/dev/pts/7", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_listens_beyond_loopback(c.address), c.exposed) << c.address;
}

TEST_F(TcpListenLineTest, AllByteValuesCrossBothWaysUnchanged)
{
    Socket client(connect_client());
    const std::vector<uint8_t> bytes = all_byte_values();
    send_to_line(*opened.line, bytes);
    EXPECT_EQ(read_from_fd(client.get(), bytes.size()), bytes);
    ASSERT_TRUE(write_to_fd(client.get(), bytes));
    EXPECT_EQ(read_from_line(*opened.line, bytes.size()), bytes);
}

TEST_F(TcpListenLineTest, WithoutAClientBytesAreDroppedAndTheWaitIsForAClient)
{
    const uint8_t bytes[] = {1, 2, 3};
    // The write claims all three bytes although nobody receives them, so the machine does not see
    // a full line and try again.
    EXPECT_EQ(opened.line->write(bytes, sizeof bytes), sizeof bytes);
    opened.line->flush();
    EXPECT_FALSE(opened.line->output_pending());
    std::vector<pollfd> descriptors;
    opened.line->add_poll_descriptors(descriptors);
    // The one descriptor is the listener, where POLLIN means a connection to accept. The poll
    // result of 0 shows that the dropped bytes leave nothing behind that would wake the wait.
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].events, POLLIN);
    EXPECT_EQ(::poll(descriptors.data(), descriptors.size(), 0), 0);

    // The client that connects later gets none of them.
    Socket client(connect_client());
    send_to_line(*opened.line, {9});
    // The first byte to arrive is 9, so 1, 2 and 3 were discarded and not queued for a later
    // client.
    EXPECT_EQ(read_from_fd(client.get(), 1), std::vector<uint8_t>{9});
}

TEST_F(TcpListenLineTest, ClientLeavingIsAPulledCableAndTheNextWaitsUntilTheEndIsTaken)
{
    Socket first(connect_client());
    ASSERT_TRUE(write_to_fd(first.get(), {'a', 'b'}));
    first.reset();
    // What it sent before it went still arrives; then its end.
    EXPECT_EQ(read_from_line(*opened.line, 2), (std::vector<uint8_t>{'a', 'b'}));
    ASSERT_TRUE(pump_until(*opened.line, [&] { return opened.line->client_end() == ClientEnd::gone; }));

    // The next one connects before the server has taken the end: it waits
    // in the listen queue, and the line does not wake for it.
    Socket second(connect_loopback(port));
    ASSERT_GE(second.get(), 0);
    ASSERT_TRUE(write_to_fd(second.get(), {'3'})); // no letter: the screen holds none of it
    pump(*opened.line, 0);
    EXPECT_FALSE(listener->client_connected());
    std::vector<pollfd> descriptors;
    opened.line->add_poll_descriptors(descriptors);
    EXPECT_TRUE(descriptors.empty());
    uint8_t none[4];
    EXPECT_EQ(opened.line->read(none, sizeof none), 0u);
    EXPECT_EQ(opened.line->write(none, 1), 1u); // an answer for the first: dropped

    opened.line->take_client_end();
    EXPECT_EQ(opened.line->client_end(), ClientEnd::none);
    EXPECT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{'3'});
    send_to_line(*opened.line, {'d'});
    EXPECT_EQ(read_from_fd(second.get(), 1), std::vector<uint8_t>{'d'});
}

TEST_F(TcpListenLineTest, ASecondClientIsClosedAtOnceWithNothingItSentRead)
{
    std::string events;
    line_events_capture(&events);
    Socket first(connect_client());
    Socket second(connect_loopback(port));
    ASSERT_GE(second.get(), 0);
    ASSERT_TRUE(write_to_fd(second.get(), {'2'}));
    ASSERT_TRUE(write_to_fd(first.get(), {'1'}));
    // The second client wrote first, yet only '1' comes out: input is taken from the client being
    // served, not in order of arrival.
    EXPECT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{'1'});
    // The second connection is closed: its reads end.
    uint8_t byte = 0;
    pollfd closed{second.get(), POLLIN, 0};
    for (int round = 0; round < rounds && ::poll(&closed, 1, 0) == 0; ++round)
        pump(*opened.line);
    // Zero is an orderly end and -1 can be a reset, which TCP may send when a socket is closed
    // with input unread. Either one shows that the connection is closed.
    EXPECT_LE(::recv(second.get(), &byte, 1, 0), 0) << "the second connection is still open";
    line_events_capture(nullptr);
    EXPECT_NE(events.find(" refused: client "), std::string::npos) << events;

    send_to_line(*opened.line, {'x'});
    EXPECT_EQ(read_from_fd(first.get(), 1), std::vector<uint8_t>{'x'});
    first.reset();
    ASSERT_TRUE(pump_until(*opened.line, [&] { return opened.line->client_end() == ClientEnd::gone; }));
    opened.line->take_client_end();
    uint8_t rest[4];
    // Several rounds with the first client's end already taken, so a '2' kept back somewhere in
    // the line would have its chance to come out here.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(opened.line->read(rest, sizeof rest), 0u) << "a byte of the refused connection arrived";
        pump(*opened.line, 0);
    }
}

// The first bytes of a connection, and what the line hands over of them.
TEST_F(TcpListenLineTest, AConnectionThatBeginsAsAnHttpRequestIsClosedWithNothingHandedOver)
{
    std::string events;
    line_events_capture(&events);
    Socket browser(connect_client());
    std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\n";
    std::vector<uint8_t> bytes(request.begin(), request.end());
    // Three body bytes, matching the Content-Length; they must be withheld just like the text
    // before them.
    bytes.insert(bytes.end(), {0x2F, 0x00, 0xFF});
    ASSERT_TRUE(write_to_fd(browser.get(), bytes));
    uint8_t chunk[64];
    size_t handed_over = 0;
    // Reading comes before pumping in each round, so a byte let out before the line has made up
    // its mind is counted too.
    for (int round = 0; round < rounds && listener->client_connected(); ++round) {
        handed_over += opened.line->read(chunk, sizeof chunk);
        pump(*opened.line, 10);
    }
    line_events_capture(nullptr);
    EXPECT_FALSE(listener->client_connected());
    EXPECT_EQ(handed_over, 0u);
    // With no end reported there is nothing to take, and the next client is accepted without a
    // take_client_end() in between.
    EXPECT_EQ(opened.line->client_end(), ClientEnd::none) << "no client was there to end";
    EXPECT_NE(events.find("HTTP request"), std::string::npos) << events;

    // The listener takes the next client at once.
    Socket client(connect_client());
    // These are the same two values that began the request's body. At the start of a connection
    // they are ordinary data: what counts is how the connection opens.
    ASSERT_TRUE(write_to_fd(client.get(), {0x2F, 0x00}));
    EXPECT_EQ(read_from_line(*opened.line, 2), (std::vector<uint8_t>{0x2F, 0x00}));
}

// Every command code, and the bytes kobc sends first, alone on a
// connection: handed over with nothing after them, so no client's request
// waits on the screen (and no timer releases it: there is none).
TEST_F(TcpListenLineTest, AClientsFirstByteThatIsNoLetterIsHandedOverAtOnce)
{
    std::vector<uint8_t> firsts = {0xFF, 0x00, 0x3F};
    for (uint8_t code = 0x20; code <= 0x2F; ++code)
        firsts.push_back(code);
    for (uint8_t first : firsts) {
        Socket client(connect_client());
        ASSERT_TRUE(write_to_fd(client.get(), {first}));
        uint8_t byte = 0;
        size_t got = 0;
        for (int round = 0; round < rounds && got == 0; ++round) {
            got = opened.line->read(&byte, 1);
            if (got == 0)
                pump(*opened.line);
        }
        EXPECT_EQ(got, 1u) << int{first};
        EXPECT_EQ(byte, first);
        client.reset();
        ASSERT_TRUE(pump_until(*opened.line, [&] { return opened.line->client_end() == ClientEnd::gone; }));
        opened.line->take_client_end();
    }
}

TEST_F(TcpListenLineTest, LettersThatNeverBecomeAnHttpRequestAreAClientsAndTheEndFollowsThem)
{
    Socket client(connect_client());
    // A lone letter could still grow into a request's method name; only the close that follows
    // settles that it does not. The byte must come out before the end is reported.
    ASSERT_TRUE(write_to_fd(client.get(), {'X'}));
    client.reset(); // printf X | socat - TCP:...
    EXPECT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{'X'});
    ASSERT_TRUE(pump_until(*opened.line, [&] { return opened.line->client_end() == ClientEnd::gone; }));
}

// A client that sends more than one read takes (and more than the screen
// reads at first) and closes at once: its socket leaves the wait, but the
// line says it holds input until every byte is read, then reports the end
// and waits on the listener again; the end releases what the screen held.
TEST_F(TcpListenLineTest, WhatAClientLeftIsHeldInSightUntilEveryByteAndItsEndAreTaken)
{
    SKIP_WITHOUT_LINUX("a peer's close seen at once with its last bytes unread (POLLRDHUP)");
    struct Case {
        std::vector<uint8_t> sent;
        size_t read_size;
    };
    std::vector<uint8_t> burst(4096 + 3);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i * 7);
    const Case cases[] = {{std::vector<uint8_t>(65, 0), 1024}, {burst, 1000}, {{' ', '\n', 0x00}, 1}};
    for (const Case& c : cases) {
        Socket client(connect_client());
        ASSERT_TRUE(write_to_fd(client.get(), c.sent));
        client.reset();
        ASSERT_TRUE(pump_until(*opened.line, [&] {
            std::vector<pollfd> descriptors;
            opened.line->add_poll_descriptors(descriptors);
            return descriptors.empty();
        })) << "the departed client is still waited on";
        std::vector<uint8_t> got;
        std::vector<uint8_t> chunk(c.read_size);
        while (opened.line->holds_input()) {
            size_t count = opened.line->read(chunk.data(), chunk.size());
            got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
            ASSERT_LE(got.size(), c.sent.size());
        }
        EXPECT_EQ(got, c.sent);
        EXPECT_EQ(opened.line->client_end(), ClientEnd::gone);
        opened.line->take_client_end();
        std::vector<pollfd> descriptors;
        opened.line->add_poll_descriptors(descriptors);
        ASSERT_EQ(descriptors.size(), 1u) << "the listener is not waited on again";
    }
}

TEST_F(TcpListenLineTest, BytesHeldAsTheStartOfARequestLineAreReleasedWhenTheClientPauses)
{
    Socket client(connect_client());
    const std::vector<uint8_t> create_on_handle_10 = {0x20, 0x0A}; // a blank and a line end
    ASSERT_TRUE(write_to_fd(client.get(), create_on_handle_10));
    // The client stays open and sends nothing further, so neither more input nor an end can
    // release the two bytes, only the pause itself.
    EXPECT_EQ(read_from_line(*opened.line, 2), create_on_handle_10);
    ASSERT_TRUE(write_to_fd(client.get(), {0x00}));
    EXPECT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{0x00});
}

TEST_F(TcpListenLineTest, ConnectionsKeepAliveSoAVanishedPeerFreesTheSlotWithinMinutes)
{
    SKIP_WITHOUT_LINUX("the keep-alive's timing (TCP_KEEPIDLE, TCP_USER_TIMEOUT)");
    Socket client(connect_client());
    // The server's end of the connection is the one in the line's wait.
    std::vector<pollfd> descriptors;
    opened.line->add_poll_descriptors(descriptors);
    ASSERT_EQ(descriptors.size(), 2u);
    int served = descriptors[0].fd;
    int on = 0, idle = 0, interval = 0, probes = 0;
    unsigned unanswered = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(::getsockopt(served, SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length), 0);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length), 0);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length), 0);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, &length), 0);
    EXPECT_EQ(on, 1);
    int seconds = idle + interval * probes;
    EXPECT_GE(seconds, 60);
    EXPECT_LE(seconds, 600);
    EXPECT_GE(unanswered, 60'000u);
    EXPECT_LE(unanswered, 600'000u);
}

TEST_F(TcpListenLineTest, WritesWaitForOneFlush)
{
    Socket client(connect_client());
    std::vector<uint8_t> block(131);
    for (size_t i = 0; i < block.size(); ++i) {
        // XOR with a constant maps different indexes to different values, so the 131 bytes are all
        // distinct and any change of order is caught.
        block[i] = static_cast<uint8_t>(i ^ 0x5A);
        ASSERT_EQ(opened.line->write(&block[i], 1), 1u);
    }
    EXPECT_TRUE(opened.line->output_pending());
    EXPECT_FALSE(readable_now(client.get()));
    opened.line->flush();
    EXPECT_FALSE(opened.line->output_pending());
    EXPECT_EQ(read_from_fd(client.get(), block.size()), block);
}

// The rest of a block on a socket is waited for until a deadline at the
// frame's speed, or until the whole rest is there, whatever segments the
// client sends it in; past the deadline what came is taken, and a poll
// waits for no more than a peer sending one byte per segment has in flight.
TEST_F(TcpListenLineTest, TheRestOfABlockIsWaitedForOnlyUntilADeadlineAtTheLinesSpeed)
{
    SKIP_WITHOUT_LINUX("a wait that wakes once a number of bytes has come (SO_RCVLOWAT in poll)");
    Socket client(connect_client());
    int on = 1;
    ASSERT_EQ(::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
    LineFrame slow;
    slow.bits_per_second = 300; // 130 bytes take over four seconds
    opened.line->set_frame(slow);
    std::vector<uint8_t> block(131);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7); // the first, 00h, is no letter: the screen lets it through
    ASSERT_TRUE(write_to_fd(client.get(), {block[0]}));
    ASSERT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{block[0]});

    // A peer that stops part way: at the deadline what came is taken.
    LineFrame faster;
    faster.bits_per_second = 1200; // 120 bytes in a second
    opened.line->set_frame(faster);
    opened.line->set_input_threshold(1);
    ASSERT_TRUE(write_to_fd(client.get(), std::vector<uint8_t>(block.begin(), block.begin() + 10)));
    opened.line->set_input_threshold(130);
    ASSERT_GT(opened.line->retry_timeout_ms(), 0);
    ASSERT_TRUE(pump_until(*opened.line, [&] { return opened.line->retry_timeout_ms() < 0; }));
    opened.line->set_input_threshold(130); // the same piece, nothing new: no second deadline
    EXPECT_EQ(opened.line->retry_timeout_ms(), -1);
    EXPECT_EQ(read_from_line(*opened.line, 10), std::vector<uint8_t>(block.begin(), block.begin() + 10));

    // A peer that does not pace: the whole rest, a byte per segment, is
    // taken once it is there, long before the deadline (the sleep no
    // longer than half the one it fell behind in).
    opened.line->set_input_threshold(1); // the next block's first byte
    opened.line->set_frame(slow);
    opened.line->set_input_threshold(130);
    EXPECT_GT(opened.line->retry_timeout_ms(), 400);
    EXPECT_NE(input_events_of(*opened.line), 0);
    for (size_t i = 1; i < block.size(); ++i)
        ASSERT_TRUE(write_to_fd(client.get(), {block[i]}));
    EXPECT_EQ(read_from_line(*opened.line, 130), std::vector<uint8_t>(block.begin() + 1, block.end()));
    EXPECT_GT(opened.line->retry_timeout_ms(), 0) << "the rest was taken only at the deadline";
    // Its next piece is taken as it comes: a relay's bytes held back by the
    // ACKs of a reader that does not read would go at the delayed ACK's pace.
    opened.line->set_input_threshold(130);
    EXPECT_EQ(opened.line->retry_timeout_ms(), -1) << "a peer faster than the line was slept through again";
    EXPECT_NE(input_events_of(*opened.line), 0);
    ASSERT_TRUE(write_to_fd(client.get(), {block[1], block[2], block[3]}));
    EXPECT_EQ(read_from_line(*opened.line, 3), std::vector<uint8_t>(block.begin() + 1, block.begin() + 4));

    // A line without a speed has no deadline; it still waits for no count.
    LineFrame none;
    none.bits_per_second = 0;
    opened.line->set_frame(none);
    opened.line->set_input_threshold(130);
    EXPECT_EQ(opened.line->retry_timeout_ms(), -1);
    ASSERT_TRUE(write_to_fd(client.get(), {0x01}));
    EXPECT_EQ(read_from_line(*opened.line, 1), std::vector<uint8_t>{0x01});
}

// A listening socket of the test, as an emulator that waits for the server.
class Emulator {
public:
    // Binds to port 0 on loopback and asks the kernel which port it chose. If the bind fails,
    // `port` stays 0, which tests can check before they use it.
    Emulator()
        : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Kept apart from the constructor so a test can hold a port that is bound but still refuses
    // connections, then open it later.
    void listen() { ::listen(listener.get(), 4); }
    // Accepts the line's connection while pumping the line.
    bool accept_from(LineEnd& line)
    {
        for (int round = 0; round < rounds; ++round) {
            pollfd waiting{listener.get(), POLLIN, 0};
            // Polled with a zero timeout, since a blocking accept would stop the one thread that
            // also has to pump the line into connecting.
            if (::poll(&waiting, 1, 0) == 1) {
                // The reset closes the connection accepted earlier, if there is one, before taking
                // the new one.
                client.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                return client.get() >= 0;
            }
            pump(line);
        }
        return false;
    }

    Socket listener;
    Socket client;
    uint16_t port = 0;
};

TEST(TcpConnectLineTest, ConnectsAndReconnectsWhenTheEmulatorGoesAway)
{
    Emulator emulator;
    ASSERT_NE(emulator.port, 0);
    emulator.listen();
    Failure failure;
    std::unique_ptr<TcpConnectLine> line = TcpConnectLine::open("127.0.0.1", std::to_string(emulator.port), failure, 0);
    ASSERT_TRUE(line) << failure_message(failure);
    ASSERT_TRUE(emulator.accept_from(*line));
    ASSERT_TRUE(pump_until(*line, [&] { return line->connected(); }));

    const std::vector<uint8_t> bytes = all_byte_values();
    send_to_line(*line, bytes);
    EXPECT_EQ(read_from_fd(emulator.client.get(), bytes.size()), bytes);
    ASSERT_TRUE(write_to_fd(emulator.client.get(), bytes));
    EXPECT_EQ(read_from_line(*line, bytes.size()), bytes);

    emulator.client.reset();
    ASSERT_TRUE(pump_until(*line, [&] { return line->client_end() == ClientEnd::gone; }));
    pump(*line, 0);
    EXPECT_FALSE(line->connected()) << "connected again before the server took the end";
    line->take_client_end();
    ASSERT_TRUE(emulator.accept_from(*line)) << "no new connection after the emulator went away";
    ASSERT_TRUE(pump_until(*line, [&] { return line->connected(); }));
    ASSERT_TRUE(write_to_fd(emulator.client.get(), {'o', 'k'}));
    EXPECT_EQ(read_from_line(*line, 2), (std::vector<uint8_t>{'o', 'k'}));
    send_to_line(*line, {'!'});
    EXPECT_EQ(read_from_fd(emulator.client.get(), 1), std::vector<uint8_t>{'!'});
}

TEST(TcpConnectLineTest, WaitsForAnEmulatorThatIsNotThereYet)
{
    Emulator emulator; // bound, not yet listening: connections are refused
    ASSERT_NE(emulator.port, 0);
    Failure failure;
    constexpr int interval_ms = 100;
    std::string events;
    line_events_capture(&events);
    std::unique_ptr<TcpConnectLine> line = TcpConnectLine::open("127.0.0.1", std::to_string(emulator.port), failure, interval_ms);
    ASSERT_TRUE(line) << failure_message(failure);
    EXPECT_TRUE(pump_until(*line, [&] { return events.find("retrying") != std::string::npos; })) << events;
    line_events_capture(nullptr);
    EXPECT_FALSE(line->connected());
    EXPECT_NE(events.find("127.0.0.1:" + std::to_string(emulator.port) + ": connect: " + std::strerror(ECONNREFUSED) +
                          "; retrying about once a second\n"),
              std::string::npos)
        << events;
    std::vector<pollfd> descriptors;
    line->add_poll_descriptors(descriptors);
    EXPECT_TRUE(descriptors.empty()) << "waits on a refused connection";
    EXPECT_GE(line->retry_timeout_ms(), 0);
    EXPECT_LE(line->retry_timeout_ms(), interval_ms);
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>("x"), 1), 1u); // dropped
    EXPECT_FALSE(line->output_pending());

    emulator.listen();
    ASSERT_TRUE(emulator.accept_from(*line));
    ASSERT_TRUE(pump_until(*line, [&] { return line->connected(); }));
    send_to_line(*line, {'y'});
    EXPECT_EQ(read_from_fd(emulator.client.get(), 1), std::vector<uint8_t>{'y'});
}

TEST(TcpConnectLineTest, OpenLineAnnouncesTheTarget)
{
    Emulator emulator;
    emulator.listen();
    std::string address = "connect:127.0.0.1:" + std::to_string(emulator.port);
    Failure failure;
    OpenedLine opened = open_line(address, LineOptions{}, failure);
    ASSERT_TRUE(opened.line) << failure_message(failure);
    EXPECT_EQ(opened.announce, address);

    opened = open_line("connect:no-such-host.invalid:5000", LineOptions{}, failure);
    EXPECT_FALSE(opened.line);
    EXPECT_NE(failure_message(failure).find("no-such-host.invalid"), std::string::npos) << failure_message(failure);
}
} // namespace

// The clients of a line against the real server: one TCP client at a time,
// a connection that begins as an HTTP request, the fresh start that the
// client after one whose line went away finds, a request cut by a client
// that closed the server's pseudo-terminal, a pseudo-terminal's number that
// no new one gets while the server waits for it, a device that another kob
// holds, the line events on standard error, and the stray bytes that once
// wedged the server, each followed by a kobc command that succeeds.

#include "support/host_backends.h"
#include "e2e/fault_support.h"
#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "e2e/segment_relay.h"
#include "support/process_asleep.h"
#include "support/regex_text.h"
#include "support/wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

namespace e2e {
namespace {
using namespace kob_client;

// The path or address after " Line = " in the server's console.
std::string announced_line(const Server& server)
{
    std::string console = server.console();
    size_t at = console.find(" Line = ");
    if (at == std::string::npos)
        return "";
    return console.substr(at + 8, console.find('\n', at) - at - 8);
}

// A client on the slave of the server's own pseudo-terminal (--line=pty),
// raw, as an emulator opens it.
class PtyClient {
public:
    explicit PtyClient(const std::string& path)
    {
        line_.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (line_.fd >= 0 && ::tcgetattr(line_.fd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(line_.fd, TCSANOW, &settings);
        }
    }
    ~PtyClient() { close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool opened() const { return line_.fd >= 0; }
    const ClientLine& line() const { return line_; }
    void close()
    {
        if (line_.fd >= 0)
            ::close(line_.fd);
        line_.fd = -1;
    }

private:
    ClientLine line_;
};

// The lines of standard error.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An event line: "kob: 2026-12-20 14:03:07 TEXT".
const std::regex event_line(R"(kob: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.+))");

// Every line of standard error is an event line; answers their texts.
std::vector<std::string> event_texts(const std::string& errors)
{
    std::vector<std::string> texts;
    for (const std::string& line : lines_of(errors)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, event_line)) << "not one event with its time: " << line;
        if (!match.empty())
            texts.push_back(match[1]);
    }
    return texts;
}

bool any_matches(const std::vector<std::string>& texts, const std::string& pattern)
{
    std::regex wanted(pattern);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return std::regex_match(text, wanted); });
}

// --- One TCP client at a time -------------------------------------------

class TcpClients : public ServedDrives {
protected:
    std::string address;

    void start_listening()
    {
        ASSERT_NO_FATAL_FAILURE(start({.host_options = {tcp_listen_option()}}));
        address = announced_tcp_address(server->console());
        ASSERT_FALSE(address.empty()) << server->console();
    }
};

TEST_F(TcpClients, ASecondClientIsClosedAtOnceWhileTheFirstIsServedAndNothingItSentIsExecuted)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    TcpClient first(address);
    ASSERT_TRUE(free_space(first.line(), 0).ok());

    TcpClient second(address);
    ASSERT_TRUE(second.connected());
    Reply refused = create_file(second.line(), 0, 0, 0x20, name("SECOND.TXT"));
    EXPECT_EQ(refused.error, ClientError::line_closed) << hex(refused.bytes);
    EXPECT_TRUE(refused.bytes.empty()) << "the second client got an answer: " << hex(refused.bytes);
    ASSERT_TRUE(server->wait_for_errors(" refused: client ")) << server->errors();

    // The first one goes on as if nothing happened.
    ASSERT_TRUE(create_file(first.line(), 0, 0, 0x20, name("FIRST.TXT")).ok());
    ASSERT_TRUE(write_file(first.line(), 0, bytes("first")).ok());
    ASSERT_TRUE(close_file(first.line(), 0).ok());
    EXPECT_EQ(a.names(), std::vector<std::string>{"FIRST.TXT"});
}

// A client that sends a burst and closes at once, more than the screen of
// a connection's first bytes takes in one read: every byte and its end are
// seen, and the next client is answered.
TEST_F(TcpClients, ABurstClosedAtOnceNeverStallsTheNextClient)
{
    SKIP_WITHOUT_LINUX("a peer's close seen at once with its last bytes unread (POLLRDHUP)");
    ASSERT_NO_FATAL_FAILURE(start_listening());
    struct Burst {
        size_t length;
        Departure how;
        int answer_within_ms;
    };
    // The next client is answered within a second; after 64 KiB of
    // requests to get through, within the default patience.
    const Burst bursts[] = {{64, Departure::close, 1000},   {65, Departure::close, 1000},
                            {200, Departure::close, 1000},  {4096, Departure::close, 1000},
                            {4096, Departure::reset, 1000}, {65537, Departure::close, 10000}};
    for (const Burst& burst : bursts) {
        {
            TcpClient sender(address);
            ASSERT_TRUE(sender.connected());
            // Pairs of bytes that are no request: nothing of them changes a file.
            ASSERT_EQ(send_bytes(sender.line(), Bytes(burst.length, 0x00)), ClientError::none);
            sender.leave(burst.how);
        }
        TcpClient next(address, burst.answer_within_ms);
        Answer<uint32_t> answer = free_space(next.line(), 0);
        EXPECT_TRUE(answer.ok()) << "after a burst of " << burst.length << ": " << server->errors();
    }
    EXPECT_TRUE(a.names().empty());
}

// What a web page can make a browser send to 127.0.0.1, and what tools
// that speak HTTP send: every first line shaped like a request line is
// closed, its body (valid requests that would make a file) never executed.
// A real request that starts like one (a create on handle 10: a blank and
// a line end) is served.
// Requests that would make PWNED.TXT: what a web page puts in a body.
Bytes web_page_body()
{
    Bytes body = bytes({0x20, 0x00, 0x00, 0x20});
    for (char c : std::string("PWNED   TXT"))
        body.push_back(static_cast<uint8_t>(c));
    Bytes data = bytes("written by a web page");
    body.insert(body.end(), {0x24, 0x00, static_cast<uint8_t>(data.size())});
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : data)
        sum = static_cast<uint8_t>(sum + byte);
    body.insert(body.end(), {sum, 0x00, 0x00, 0x22, 0x00});
    return body;
}

TEST_F(TcpClients, EveryFirstLineShapedLikeAnHttpRequestIsClosedWithNothingOfItExecuted)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    Bytes body = web_page_body();
    const std::string heads[] = {
        "POST /upload HTTP/1.1\r\nHost: " + address +
            "\r\nOrigin: http://example.com\r\nContent-Type: text/plain\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n",
        "post /upload http/1.1\r\n\r\n",
        "\r\nPOST / HTTP/1.1\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\n\r\n",
        "CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n",
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
    };
    for (const std::string& head : heads) {
        Bytes request = bytes(head);
        request.insert(request.end(), body.begin(), body.end());
        TcpClient browser(address);
        ASSERT_TRUE(browser.connected());
        ASSERT_EQ(send_bytes(browser.line(), request), ClientError::none);
        Answer<uint8_t> answer = receive_byte(browser.line());
        EXPECT_EQ(answer.error, ClientError::line_closed) << head << ": the server answered byte " << int{answer.value};
    }
    ASSERT_TRUE(server->wait_for_errors("HTTP request")) << server->errors();
    EXPECT_TRUE(a.names().empty()) << "a request after an HTTP request line was executed";

    TcpClient client(address);
    ASSERT_TRUE(create_file(client.line(), 10, 0, 0x20, name("REAL.TXT")).ok()) << server->errors();
    ASSERT_TRUE(close_file(client.line(), 10).ok());
    EXPECT_EQ(a.names(), std::vector<std::string>{"REAL.TXT"});
}

// The screen decides on bytes, never on time: a request sent in pieces
// with pauses between them (a script that writes slowly, a proxy that holds
// a segment), or one byte at a time at any pace, is closed as a whole one
// is; pauses far past anything a client of the protocol waits.
TEST_F(TcpClients, NoPauseOrPaceLetsAnHttpRequestThrough)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    Bytes request = bytes("POST / HTTP/1.1\r\nHost: " + address + "\r\nContent-Length: " + std::to_string(web_page_body().size()) + "\r\n\r\n");
    Bytes body = web_page_body();
    request.insert(request.end(), body.begin(), body.end());
    struct Case {
        const char* what;
        size_t cut;   // the pause comes after this many bytes
        int pause_ms;
        int pace_ms;  // between the first `paced` bytes
        size_t paced;
    };
    const Case cases[] = {
        {"inside the method", 2, 400, 0, 0},
        {"after the method", 4, 400, 0, 0},
        {"after the blank", 5, 400, 0, 0},
        {"inside the target", 6, 400, 0, 0},
        {"before the version", 7, 400, 0, 0},
        {"at the line end", 15, 400, 0, 0},
        {"one byte every 30 ms", 0, 0, 30, 8},
        {"one byte every 250 ms", 0, 0, 250, 8},
    };
    for (const Case& c : cases) {
        TcpClient browser(address);
        ASSERT_TRUE(browser.connected());
        size_t at = 0;
        bool sent_whole = true;
        auto send_part = [&](size_t count) {
            Bytes part(request.begin() + static_cast<std::ptrdiff_t>(at),
                       request.begin() + static_cast<std::ptrdiff_t>(at + count));
            at += count;
            sent_whole = sent_whole && send_bytes(browser.line(), part) == ClientError::none;
        };
        for (size_t i = 0; i < c.paced && sent_whole; ++i) {
            send_part(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pace_ms)); // the pace is what is tried
        }
        if (c.cut > 0) {
            send_part(c.cut);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms)); // the pause is what is tried
        }
        if (sent_whole)
            send_part(request.size() - at); // refused already: the send may fail
        Answer<uint8_t> answer = receive_byte(browser.line());
        EXPECT_EQ(answer.error, ClientError::line_closed) << c.what << ": the server answered byte " << int{answer.value};
    }
    EXPECT_TRUE(a.names().empty()) << "a request after an HTTP request line was executed";

    // A create on handle 13 (a blank, then a CR) is a client's and served.
    TcpClient client(address);
    ASSERT_TRUE(create_file(client.line(), 13, 0, 0x20, name("REAL.TXT")).ok()) << server->errors();
    ASSERT_TRUE(close_file(client.line(), 13).ok());
    EXPECT_EQ(a.names(), std::vector<std::string>{"REAL.TXT"});
}

// A client behind a small send buffer (a TCP-to-serial bridge of 4 KiB):
// the server gathers a block a little at a time, and every byte still
// arrives, both ways.
TEST_F(TcpClients, ATransferBehindASmallSenderBufferCompletesWithExactBytes)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    TcpClient client(address);
    ASSERT_TRUE(client.connected());
    int small = 4096;
    ASSERT_EQ(::setsockopt(client.line().fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(client.line().fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    Bytes data(50000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
    ASSERT_TRUE(create_file(client.line(), 0, 0, 0x20, name("SMALL.BIN")).ok());
    ASSERT_TRUE(write_file(client.line(), 0, data).ok());
    ASSERT_TRUE(close_file(client.line(), 0).ok());
    EXPECT_TRUE(a.read("SMALL.BIN") == data) << "the file differs from what was put";

    ASSERT_TRUE(open_file(client.line(), 1, 0, OpenMode::read, name("SMALL.BIN")).ok());
    Answer<ReadData> read = read_file(client.line(), 1, static_cast<uint32_t>(data.size()));
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read.value.data == data) << "the bytes read differ from the file";
    ASSERT_TRUE(close_file(client.line(), 1).ok());
}

// kobc behind a bridge that sends one byte per segment both ways: neither
// the server nor kobc waits for more bytes than such a peer has in flight,
// so a put and a get finish (well within kobc's patience, which a wait for
// the peer's delayed ACKs on every block would exhaust) and are exact.
TEST_F(TcpClients, KobcBehindOneByteSegmentsPutsAndGetsExactBytes)
{
    if (kobc_binary().empty())
        GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    ASSERT_NO_FATAL_FAILURE(start_listening());
    std::vector<uint8_t> data(12000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 167) ^ (i >> 5));
    TempDir scratch;
    scratch.write("data.bin", data);
    // A speed for kobc's own sleeps through a block; the relay does not pace.
    const std::vector<std::string> options = {"--timeout=20", "--speed=19200"};
    struct Step {
        std::vector<std::string> command;
    };
    const Step steps[] = {{{"put", scratch.file("data.bin"), "A:DATA.BIN"}},
                          {{"get", "A:DATA.BIN", scratch.file("back.bin")}}};
    for (const Step& step : steps) {
        SegmentRelay relay(address);
        ASSERT_TRUE(relay.listening());
        std::vector<std::string> arguments = {"--line=tcp:" + relay.address()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), step.command.begin(), step.command.end());
        KobcRun run = run_kobc(scratch, arguments);
        ASSERT_EQ(run.status, 0) << step.command[0] << ": " << run.err << server->errors();
        EXPECT_GT(relay.carried(), data.size()) << "the bytes did not go through the relay";
    }
    EXPECT_TRUE(a.read("DATA.BIN") == data) << "the file put differs";
    EXPECT_TRUE(scratch.read("back.bin") == data) << "the file got differs";
}

TEST_F(TcpClients, LineEventsGoToStandardErrorOneLineEachWithTheLocalTime)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    std::string console_before = server->console();
    {
        TcpClient first(address);
        ASSERT_TRUE(free_space(first.line(), 0).ok());
        TcpClient second(address);
        ASSERT_TRUE(server->wait_for_errors(" refused: ")) << server->errors();
    }
    ASSERT_TRUE(server->wait_for_errors(" gone")) << server->errors();

    std::vector<std::string> texts = event_texts(server->errors());
    const std::string peer = R"(127\.0\.0\.1:\d+)";
    EXPECT_TRUE(any_matches(texts, "listening on tcp:" + address)) << server->errors();
    EXPECT_TRUE(any_matches(texts, "client " + peer + " connected")) << server->errors();
    EXPECT_TRUE(any_matches(texts, "client " + peer + " refused: client " + peer + " is served")) << server->errors();
    EXPECT_TRUE(any_matches(texts, "client " + peer + " gone")) << server->errors();
    // The console shows the free-space request and nothing of the line.
    EXPECT_EQ(server->console(), console_before + "U");
}

// What the host changed while no client was connected is what the next one
// sees: its first request finds every drive read anew, not as it was when
// the last client left.
TEST_F(TcpClients, AFileMadeWhileNoClientIsConnectedIsListedToTheNext)
{
    a.write("OLD.TXT", "there from the start");
    ASSERT_NO_FATAL_FAILURE(start_listening());
    {
        TcpClient first(address);
        ASSERT_TRUE(entry_info_get(first.line(), 0, name("OLD.TXT")).ok());
    }
    ASSERT_TRUE(server->wait_for_errors(" gone")) << server->errors();
    // The server has finished with the client that left and waits for the
    // next one: what changes now happens while nobody is connected.
    ASSERT_TRUE(test_support::wait_until(10000, [&] { return test_support::asleep_in_poll(server->pid()); }));
    a.write("NEW.TXT", "made while nobody was connected");
    ASSERT_EQ(::unlink(a.file("OLD.TXT").c_str()), 0);

    TcpClient next(address);
    Answer<EntryInfo> made = entry_info_get(next.line(), 0, name("NEW.TXT"));
    ASSERT_TRUE(made.ok()) << "the next client does not see the host's new file";
    EXPECT_EQ(made.value.size, 31u);
    EXPECT_FALSE(entry_info_get(next.line(), 0, name("OLD.TXT")).ok()) << "the next client sees a file that is gone";
}

// --- The next client starts afresh after one whose line went away --------

class FreshStart : public ServedDrives, public testing::WithParamInterface<Cable> {};

TEST_P(FreshStart, HandlesClosedDrivesBackAndTheirListingsReadAnew)
{
    a.make_dir("SUB");
    a.write("SUB/INSUB.TXT", "below");
    PullableLine cable(GetParam());
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {cable.host_option()}}));
    ASSERT_TRUE(cable.connect(*server)) << server->console();
    ClientLine first = cable.line();

    // A file left open with two blocks in it, and drive A changed to SUB.
    Bytes written = pattern_bytes(300, 5);
    ASSERT_TRUE(create_file(first, 0, 0, 0x20, name("OPEN.BIN")).ok());
    ASSERT_TRUE(write_file(first, 0, written).ok());
    ASSERT_TRUE(change_dir(first, 0, "SUB").ok());
    ASSERT_TRUE(entry_info_get(first, 0, name("INSUB.TXT")).ok());
    a.write("NEW.TXT", "made on the host meanwhile");
    ASSERT_FALSE(entry_info_get(first, 0, name("NEW.TXT")).ok()) << "drive A is not in SUB";
    ASSERT_TRUE(cable.pull());
    ASSERT_TRUE(cable.come_back(*server)) << "the server never took the next client";
    ClientLine next = cable.line();

    Answer<HandleInfo> info = handle_info(next, 0);
    EXPECT_EQ(hex(info.bytes), hex(bytes({0x2A, 0xFF}))) << "the last client's handle is still open";
    // Its close committed what the last client wrote.
    EXPECT_EQ(hex(a.read("OPEN.BIN")), hex(written));
    // Drive A serves its directory again, listed anew.
    Answer<EntryInfo> made = entry_info_get(next, 0, name("NEW.TXT"));
    ASSERT_TRUE(made.ok()) << "drive A is not back at A:\\ with its listing read anew";
    EXPECT_EQ(made.value.size, 26u);
    EXPECT_FALSE(entry_info_get(next, 0, name("INSUB.TXT")).ok());
    Answer<EntryInfo> open_file_entry = entry_info_get(next, 0, name("OPEN.BIN"));
    ASSERT_TRUE(open_file_entry.ok());
    EXPECT_EQ(open_file_entry.value.size, written.size());
}

INSTANTIATE_TEST_SUITE_P(Cables, FreshStart,
                         testing::Values(Cable::tcp_close, Cable::tcp_reset, Cable::pty_hang_up, Cable::connect_close),
                         [](const testing::TestParamInfo<Cable>& info) { return cable_name(info.param); });

// --- The server's pseudo-terminal (--line=pty) ----------------------------

class PtyClients : public ServedDrives {
protected:
    std::string slave;

    void start_on_a_pty()
    {
        ASSERT_NO_FATAL_FAILURE(start({.host_options = {"--line=pty"}}));
        slave = announced_line(*server);
        ASSERT_FALSE(slave.empty()) << server->console();
    }
};

TEST_F(PtyClients, ABlockCutByAClientThatClosedIsNotCompletedByTheNextClientWhoFindsTheHandleAsItWas)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    ASSERT_NO_FATAL_FAILURE(start_on_a_pty());
    PtyClient first(slave);
    ASSERT_TRUE(first.opened());
    ASSERT_TRUE(create_file(first.line(), 0, 0, 0x20, name("OUT.BIN")).ok());
    ASSERT_TRUE(write_begin(first.line(), 0).ok());
    Bytes acknowledged;
    for (unsigned block = 0; block < 2; ++block) {
        Bytes data = pattern_bytes(239, 60 + block);
        Answer<uint8_t> answer = write_block(first.line(), data);
        ASSERT_TRUE(answer.ok() && answer.value == 0x20);
        acknowledged.insert(acknowledged.end(), data.begin(), data.end());
    }
    // 195 bytes of a block of 200, which five FFh bytes and an FFh
    // checksum would make right.
    Bytes cut = pattern_bytes(195, 62);
    unsigned sum = 5 * 0xFF;
    for (uint8_t byte : cut)
        sum += byte;
    cut.back() = static_cast<uint8_t>(cut.back() + (0xFF - sum % 256));
    Bytes head = {200};
    head.insert(head.end(), cut.begin(), cut.end());
    long long before = bytes_read_by(server->pid());
    ASSERT_EQ(send_bytes(first.line(), head), ClientError::none);
    ASSERT_TRUE(wait_until_read(server->pid(), before, static_cast<long long>(head.size())));
    size_t errors_before = server->errors().size();
    first.close();
    ASSERT_TRUE(server->wait_for_errors("client closed " + slave, errors_before)) << server->errors();

    PtyClient next(slave);
    ASSERT_TRUE(next.opened());
    ASSERT_EQ(send_bytes(next.line(), Bytes(6, 0xFF)), ClientError::none);
    // A pseudo-terminal stays when a client closes it: the next one finds
    // the handle open, with the acknowledged blocks and nothing more.
    Answer<HandleInfo> info = handle_info(next.line(), 0);
    ASSERT_TRUE(info.ok()) << client_error_text(info.error) << " " << hex(info.bytes);
    EXPECT_EQ(info.value.length, acknowledged.size());
    ASSERT_TRUE(close_file(next.line(), 0).ok());
    EXPECT_EQ(hex(a.read("OUT.BIN")), hex(acknowledged)) << "a block of two clients' bytes was written";
}

TEST_F(PtyClients, ASecondServerOnTheSlaveIsRefusedAndKobcGoesOnUsingIt)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    if (kobc_binary().empty())
        GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    ASSERT_NO_FATAL_FAILURE(start_on_a_pty());
    size_t errors_before = server->errors().size();
    Server second({.host_options = {"--line=" + slave}, .wait_for_listing = false});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.errors().find("cannot open the line " + slave + ": in use"), std::string::npos) << second.errors();
    // Its open and close of the slave were a client's, as any other.
    ASSERT_TRUE(server->wait_for_errors("client closed " + slave, errors_before)) << server->errors();
    a.write("HERE.TXT", "here");
    for (int run = 0; run < 3; ++run) {
        TempDir scratch;
        KobcRun listed = run_kobc(scratch, {"--line=" + slave, "--timeout=3", "ls", "A:"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("HERE.TXT"), std::string::npos) << listed.out;
    }
}

// --- A terminal named by its path (--line=PATH) ---------------------------

// A pseudo-terminal of the test's own, as an emulator makes one.
struct TestPty {
    int master = -1;
    std::string slave;

    TestPty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname_r(master, name, sizeof name) == 0)
            slave = name;
    }
    ~TestPty() { close_master(); }
    void close_master()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
};

class NamedTerminal : public ServedDrives {};

TEST_F(NamedTerminal, AfterAHangUpThePathNeverLeadsToANewPseudoTerminalThatTookItsNumber)
{
    TestPty emulator;
    ASSERT_FALSE(emulator.slave.empty());
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {"--line=" + emulator.slave}}));
    emulator.close_master(); // the emulator ends: the server's line hangs up
    ASSERT_TRUE(server->wait_for_errors(emulator.slave + " lost")) << server->errors();

    // Emulators started again make new pseudo-terminals; the server still
    // holds the old one, so none gets its number.
    std::vector<std::unique_ptr<TestPty>> started_again;
    for (int i = 0; i < 16; ++i) {
        started_again.push_back(std::make_unique<TestPty>());
        EXPECT_NE(started_again.back()->slave, emulator.slave);
    }
    ASSERT_TRUE(server->wait_for_errors("retrying")) << server->errors();
    for (const std::string& held : process_use(server->pid()).descriptors)
        for (const auto& other : started_again)
            EXPECT_FALSE(descriptor_points_at(held, other->slave)) << held;
}

TEST_F(NamedTerminal, ASecondServerOnTheSameDeviceIsRefusedWithStatusOne)
{
    ASSERT_NO_FATAL_FAILURE(start());
    Server second({.host_options = {"--line=" + server->line_path()}, .wait_for_listing = false});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.errors().find("cannot open the line " + server->line_path() + ": in use"), std::string::npos)
        << second.errors();
    // The first one still has the line to itself.
    ASSERT_TRUE(free_space(line(), 0).ok());
}

// --- A device whose UUCP lock file another program holds -------------------

class LockFiles : public ServedDrives {
protected:
    TempDir locks;
    TestPty emulator; // its slave is the device

    std::string lock_name() const { return "LCK.." + emulator.slave.substr(emulator.slave.rfind('/') + 1); }
    std::string lock_file() const { return locks.file(lock_name()); }
    ServerOptions on_the_device(bool wait_for_listing = true, std::string lock_directory = "") const
    {
        return {.host_options = {"--line=" + emulator.slave},
                .environment = {{"KOB_LOCK_DIR", lock_directory.empty() ? locks.path() : lock_directory}},
                .wait_for_listing = wait_for_listing};
    }
    ClientLine device_client() const { return {.fd = emulator.master, .timeout_ms = 10000}; }
};

// "   1234567\n", as minicom writes it.
std::string minicom_lock(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

TEST_F(LockFiles, ADeviceThatALiveProgramsLockFileHoldsIsRefusedBeforeItIsOpened)
{
    ASSERT_FALSE(emulator.slave.empty());
    std::string held = minicom_lock(::getpid()); // the test is the program that holds it
    locks.write(lock_name(), held);
    Server second(on_the_device(false));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.errors().find("cannot open the line " + emulator.slave + ": in use: process " +
                                   std::to_string(::getpid()) + " holds its lock file " + lock_file()),
              std::string::npos)
        << second.errors();
    EXPECT_EQ(second.errors().find("opened"), std::string::npos) << "the device was opened: " << second.errors();
    EXPECT_EQ(hex(locks.read(lock_name())), hex(bytes(held)));
}

TEST_F(LockFiles, AStaleLockIsTakenOverAndTheServersLockIsGoneAfterEveryEnd)
{
    ASSERT_FALSE(emulator.slave.empty());
    rlimit no_core{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    pid_t gone = ::fork();
    if (gone == 0)
        std::_Exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    std::string name = lock_name();
    for (const char* way : {"q", "SIGTERM", "SIGQUIT", "SIGSEGV"}) {
        locks.write(name, minicom_lock(gone)); // its holder has ended
        ASSERT_NO_FATAL_FAILURE(start(on_the_device()));
        EXPECT_EQ(hex(locks.read(name)), hex(bytes(minicom_lock(server->pid())))) << way;
        EXPECT_TRUE(free_space(device_client(), 0).ok()) << way;
        int status = 0;
        if (std::string(way) == "q") {
            status = server->stop();
        } else {
            ::kill(server->pid(), std::string(way) == "SIGTERM" ? SIGTERM : std::string(way) == "SIGQUIT" ? SIGQUIT : SIGSEGV);
            status = server->wait_for_exit();
        }
        EXPECT_NE(status, -1) << way;
        EXPECT_FALSE(locks.exists(name)) << way << ": the lock file is left";
        server.reset();
    }
}

TEST_F(LockFiles, ALockDirectoryThatCannotBeWrittenIsSaidOnceAndTheDeviceIsServed)
{
    ASSERT_FALSE(emulator.slave.empty());
    std::string missing = locks.file("missing");
    ASSERT_NO_FATAL_FAILURE(start(on_the_device(true, missing)));
    EXPECT_TRUE(free_space(device_client(), 0).ok());
    std::string errors = server->errors();
    EXPECT_NE(errors.find("the lock directory " + missing + " cannot be written"), std::string::npos) << errors;
    size_t said = errors.find("cannot be written");
    EXPECT_EQ(errors.find("cannot be written", said + 1), std::string::npos) << "said more than once: " << errors;
}

TEST_F(NamedTerminal, AFrameTheLineCannotTakeIsAnEvent)
{
    // A pseudo-terminal passes eight bits without parity, whatever is asked.
    ASSERT_NO_FATAL_FAILURE(start({.arguments = {"-P7E"}}));
    std::vector<std::string> texts = event_texts(server->errors());
    EXPECT_TRUE(any_matches(texts, regex_escaped(server->line_path()) + " cannot take 19200 bit/s 8E1 as asked: .+")) << server->errors();
    EXPECT_EQ(server->console().find("kob:"), std::string::npos);
}

TEST_F(NamedTerminal, ALineRetriedSaysWhyOnceAndSaysWhenItIsBack)
{
    ReplugLine cable;
    ASSERT_TRUE(cable.ready());
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {cable.host_option()}}));

    // The cable is pulled and its link now leads to a FIFO: each attempt
    // to open it again (which the test sees) finds no terminal.
    TempDir dir;
    std::string fifo = dir.file("NOTTY");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    ASSERT_TRUE(cable.unplug_to(fifo));
    // Two attempts, about a second apart.
    for (int attempts = 0; attempts < 2;) {
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1) << server->errors();
        alignas(inotify_event) char events[4096];
        ssize_t got = ::read(watch, events, sizeof events);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got; ++attempts)
            at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(events + at)->len);
    }
    ::close(watch);
    std::vector<std::string> texts = event_texts(server->errors());
    EXPECT_TRUE(any_matches(texts, regex_escaped(cable.link()) + " lost: .+")) << server->errors();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.find("retrying") != std::string::npos; }),
              1)
        << "not once with the reason:\n" << server->errors();

    ASSERT_TRUE(cable.plug_in());
    ASSERT_TRUE(server->wait_for_errors(cable.link() + " back")) << server->errors();
    ASSERT_TRUE(cable.wait_until_opened_by(server->pid()));
    ASSERT_TRUE(free_space(cable.line(), 0).ok());
}

// --- Stray bytes that once wedged the server, then kobc -------------------

// Runs kobc to its end; its standard error comes back in `errors`.
int run_kobc(const std::vector<std::string>& arguments, std::string& errors,
             const std::function<bool(pid_t)>& while_running = {})
{
    TempDir scratch;
    KobcRun run = e2e::run_kobc(scratch, arguments, {.while_running = while_running});
    errors = run.err;
    return run.status;
}

enum class Wedge { nul_on_the_pty, letter_over_tcp, kobc_killed_in_a_put_on_the_pty, kobc_killed_in_a_put_over_tcp,
                   second_tcp_client_that_gave_up };

struct WedgeCase {
    Wedge wedge;
    const char* name;
};

void PrintTo(const WedgeCase& c, std::ostream* out) { *out << c.name; }

class StrayBytes : public ServedDrives, public testing::WithParamInterface<WedgeCase> {};

TEST_P(StrayBytes, TheNextKobcCommandSucceeds)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    if (kobc_binary().empty())
        GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    Wedge wedge = GetParam().wedge;
    bool on_tcp = wedge == Wedge::letter_over_tcp || wedge == Wedge::kobc_killed_in_a_put_over_tcp ||
                  wedge == Wedge::second_tcp_client_that_gave_up;
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {on_tcp ? tcp_listen_option() : std::string("--line=pty")}}));
    std::string line_text = on_tcp ? "tcp:" + announced_tcp_address(server->console()) : announced_line(*server);
    std::string kobc_line = "--line=" + line_text;
    std::string errors;

    switch (wedge) {
    case Wedge::nul_on_the_pty: { // printf '\0' > /dev/pts/N
        int fd = ::open(line_text.c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "", 1), 1);
        ::close(fd);
        break;
    }
    case Wedge::letter_over_tcp: { // printf X | socat - TCP:127.0.0.1:PORT
        TcpClient stray(announced_tcp_address(server->console()));
        ASSERT_EQ(send_bytes(stray.line(), bytes("X")), ClientError::none);
        break;
    }
    case Wedge::kobc_killed_in_a_put_on_the_pty:
    case Wedge::kobc_killed_in_a_put_over_tcp: {
        TempDir local;
        local.write("big.bin", pattern_bytes(200000, 9));
        long long before = bytes_read_by(server->pid());
        run_kobc({kobc_line, "--quiet", "put", local.file("big.bin"), "A:BIG.BIN"}, errors, [&](pid_t kobc) {
            if (bytes_read_by(server->pid()) < before + 5000)
                return false;
            ::kill(kobc, SIGKILL); // in the middle of a block, most likely
            return true;
        });
        break;
    }
    case Wedge::second_tcp_client_that_gave_up: {
        TcpClient first(announced_tcp_address(server->console()));
        ASSERT_TRUE(free_space(first.line(), 0).ok());
        TcpClient impatient(announced_tcp_address(server->console()));
        ASSERT_EQ(send_bytes(impatient.line(), bytes({0x2E, 0x00})), ClientError::none); // half a delete
        impatient.leave(Departure::close);
        break;
    }
    }

    // A person types the next command later than the server sees the
    // stray client go; only then is it told apart from the next one.
    if (!on_tcp) {
        ASSERT_TRUE(server->wait_for_errors("client closed " + line_text)) << server->errors();
    }
    int status = run_kobc({kobc_line, "--timeout=3", "ls"}, errors);
    EXPECT_EQ(status, 0) << errors;
    status = run_kobc({kobc_line, "--timeout=3", "df"}, errors);
    EXPECT_EQ(status, 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(Wedges, StrayBytes,
                         testing::Values(WedgeCase{Wedge::nul_on_the_pty, "NulOnThePty"},
                                         WedgeCase{Wedge::letter_over_tcp, "LetterOverTcp"},
                                         WedgeCase{Wedge::kobc_killed_in_a_put_on_the_pty, "KobcKilledInAPutOnThePty"},
                                         WedgeCase{Wedge::kobc_killed_in_a_put_over_tcp, "KobcKilledInAPutOverTcp"},
                                         WedgeCase{Wedge::second_tcp_client_that_gave_up, "SecondTcpClientThatGaveUp"}),
                         [](const testing::TestParamInfo<WedgeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e

// kob --send=FILE on the real binary: the loader's bytes and pauses as the
// far end of the line sees them, serving afterwards, --send-only, a client
// waited for, a key that ends it, and files and options that are refused
// before any line opens.

#include "support/host_backends.h"
#include "e2e/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {
namespace {
using Clock = std::chrono::steady_clock;

// A BASIC listing with bare LF, CR LF and no end of file.
const std::string listing = "10 PRINT \"HI\"\n20 GOTO 10\r\n30 END";
const Bytes listing_sent = bytes("10 PRINT \"HI\"\r\n20 GOTO 10\r\n30 END\x1a");

// The bytes up to and with the 1Ah, read as they arrive. `span` is a
// lower bound of how long the sender took over the bytes that came after
// the first read: a read that found k bytes was made before byte k was
// sent, so the last byte left at least (n - 1 - k) paces after that read.
struct Arrival {
    Bytes bytes;
    size_t first_read = 0; // bytes the first read found
    Clock::duration span{};
    size_t reads = 0;
};

Arrival read_loader(int fd, int limit_ms = 20000)
{
    Arrival arrival;
    Clock::time_point first_read_at{};
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < deadline && (arrival.bytes.empty() || arrival.bytes.back() != 0x1A)) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        Clock::time_point before = Clock::now();
        uint8_t buffer[256];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        if (arrival.reads++ == 0) {
            first_read_at = before;
            arrival.first_read = static_cast<size_t>(count);
        }
        arrival.bytes.insert(arrival.bytes.end(), buffer, buffer + count);
        arrival.span = Clock::now() - first_read_at;
    }
    return arrival;
}

std::chrono::milliseconds least_span(const Arrival& arrival, int pace_ms)
{
    // The bytes after the first read's, less the first of them, which may
    // have left at once after that read began.
    size_t after_first = arrival.bytes.size() - arrival.first_read;
    size_t paced = after_first == 0 ? 0 : after_first - 1;
    return std::chrono::milliseconds(static_cast<long long>(paced) * pace_ms);
}

class Loader : public ServedDrives {
protected:
    TempDir files;
    std::string loader_path() const { return files.file("LOADER.BAS"); }
};

TEST_F(Loader, ItsBytesComeOneAtATimeWithThePaceBetweenThenTheServerServes)
{
    files.write("LOADER.BAS", listing);
    constexpr int pace_ms = 25;
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {"--send=" + loader_path(), "--send-pace=" + std::to_string(pace_ms)}}));
    Arrival arrival = read_loader(line().fd);
    EXPECT_EQ(hex(arrival.bytes), hex(listing_sent));
    EXPECT_GE(arrival.span, least_span(arrival, pace_ms)) << arrival.reads << " reads";
    EXPECT_GT(arrival.reads, 1u) << "all at once: no pace";
    ASSERT_TRUE(server->wait_for_errors("sent " + loader_path())) << server->errors();
    EXPECT_TRUE(free_space(line(), 0).ok()) << "no serving after the loader";
}

TEST_F(Loader, SendOnlyEndsOnceItIsSentAndAFileEndingInEofGetsNoSecond)
{
    files.write("LOADER.BAS", "10 END\n\x1a");
    // It may end before the start-up listing is seen.
    ASSERT_NO_FATAL_FAILURE(
        start({.host_options = {"--send=" + loader_path(), "--send-pace=0", "--send-only"}, .wait_for_listing = false}));
    Arrival arrival = read_loader(line().fd);
    EXPECT_EQ(hex(arrival.bytes), hex(bytes("10 END\r\n\x1a")));
    EXPECT_EQ(server->wait_for_exit(), 0) << server->errors();
    std::string console = server->console();
    ASSERT_GE(console.size(), 16u) << console;
    EXPECT_EQ(console.substr(console.size() - 16), "\n  --- Exit ---\n");
    server.reset();
}

TEST_F(Loader, OnItsOwnPseudoTerminalItWaitsForAClientToHoldTheSlave)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    files.write("LOADER.BAS", listing);
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {"--send=" + loader_path(), "--send-pace=1", "--line=pty"}}));
    ASSERT_TRUE(server->wait_for_errors("waiting for the far end")) << server->errors();
    std::string console = server->console();
    size_t at = console.find(" Line = ");
    ASSERT_NE(at, std::string::npos) << console;
    std::string slave = console.substr(at + 8, console.find('\n', at) - at - 8);
    int client = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    EXPECT_EQ(hex(read_loader(client).bytes), hex(listing_sent));
    ::close(client);
}

TEST_F(Loader, QuitDuringTheSendingEndsTheServerAndSendOnlyThenFails)
{
    files.write("LOADER.BAS", std::string(2000, 'A'));
    for (bool send_only : {false, true}) {
        ServerOptions options{.host_options = {"--send=" + loader_path(), "--send-pace=50"}};
        if (send_only)
            options.host_options.push_back("--send-only");
        ASSERT_NO_FATAL_FAILURE(start(std::move(options)));
        ASSERT_TRUE(server->wait_for_errors("sending ")) << server->errors();
        server->type("q");
        EXPECT_EQ(server->wait_for_exit(), send_only ? 1 : 0) << server->errors();
        EXPECT_NE(server->errors().find("not sent whole: the server was asked to end"), std::string::npos)
            << server->errors();
        server.reset();
    }
}

// A UTF-8 listing goes in code page 932, as kobc put --text writes it, in
// the C locale as in a UTF-8 one; --send-binary sends a Shift-JIS listing
// byte for byte, adding nothing.
TEST_F(Loader, TextGoesInCodePage932AndBinaryAsItIs)
{
    struct Case {
        const char* what;
        std::string file;
        std::string option;
        std::string locale;
        Bytes sent;
    } cases[] = {
        {"UTF-8, C locale", "10 PRINT \"表計算\"\n", "--send=", "C", bytes("10 PRINT \"\x95\x5c\x8c\x76\x8e\x5a\"\r\n\x1a")},
        {"UTF-8, UTF-8 locale", "10 PRINT \"表計算\"\n", "--send=", "C.UTF-8",
         bytes("10 PRINT \"\x95\x5c\x8c\x76\x8e\x5a\"\r\n\x1a")},
        {"Shift-JIS as bytes", "10 PRINT \"\x95\x5c\"\r\n\x1a", "--send-binary=", "C",
         bytes("10 PRINT \"\x95\x5c\"\r\n\x1a")},
    };
    for (const Case& c : cases) {
        files.write("LOADER.BAS", c.file);
        ASSERT_NO_FATAL_FAILURE(start({.host_options = {c.option + loader_path(), "--send-pace=0", "--send-only"},
                                       .environment = {{"LC_ALL", c.locale}},
                                       .wait_for_listing = false}));
        Arrival arrival = read_loader(line().fd);
        EXPECT_EQ(hex(arrival.bytes), hex(c.sent)) << c.what;
        EXPECT_EQ(server->wait_for_exit(), 0) << c.what << server->errors();
        server.reset();
    }
}

// The file is read a piece at a time while it is sent: a large one costs
// the server no more memory than a small one.
TEST_F(Loader, ALargeFileIsSentWithFlatMemory)
{
    constexpr off_t size = 96 << 20;
    {
        int fd = ::open(loader_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0); // NULs: ASCII, sent as they are
        ::close(fd);
    }
    ASSERT_NO_FATAL_FAILURE(start({.host_options = {"--send=" + loader_path(), "--send-pace=1000"}, .wait_for_listing = false}));
    ASSERT_TRUE(server->wait_for_errors("sending " + loader_path() + " to ")) << server->errors();
    EXPECT_NE(server->errors().find(std::to_string(size + 1) + " bytes"), std::string::npos) << server->errors();
    std::string status = read_whole_file("/proc/" + std::to_string(server->pid()) + "/status");
    size_t at = status.find("VmHWM:");
    ASSERT_NE(at, std::string::npos) << status;
    long peak_kib = std::stol(status.substr(at + 6));
    EXPECT_LT(peak_kib, 48L << 10) << "the server's memory grew with the file: " << peak_kib << " KiB at most";
}

TEST_F(Loader, WhatCannotBeSentIsRefusedWithStatusOneBeforeAnyLineOpens)
{
    files.make_dir("FOLDER");
    files.write("EMOJI.BAS", "10 END\n20 PRINT \"\xF0\x9F\x98\x80\"\n");
    files.write("SJIS.BAS", "10 ' \x95\\\n");
    struct Case {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--send=" + files.file("MISSING.BAS")}, "kob: cannot send " + files.file("MISSING.BAS") + ": No such file or directory"},
        {{"--send=" + files.file("FOLDER")}, "kob: cannot send " + files.file("FOLDER") + ": it is a directory"},
        {{"--send=" + files.file("MISSING.BAS"), "--send-pace=fast"}, "--send-pace wants milliseconds"},
        {{"--send-only"}, "--send-only wants --send=FILE or --send-binary=FILE"},
        {{"--send=" + files.file("EMOJI.BAS")}, "kob: cannot send " + files.file("EMOJI.BAS") +
                                                   ": line 2, column 11 (U+1F600) has no form in code page 932"},
        {{"--send=" + files.file("SJIS.BAS")}, "kob: cannot send " + files.file("SJIS.BAS") +
                                                  ": line 1, column 6 (bytes 95, no UTF-8) has no form in code page 932"},
        {{"--send=" + files.file("SJIS.BAS"), "--send-binary=" + files.file("SJIS.BAS")},
         "--send and --send-binary: one loader, sent one way"},
    };
    for (const Case& c : cases) {
        Server refused({.host_options = c.options, .wait_for_listing = false});
        ASSERT_TRUE(refused.started());
        EXPECT_EQ(refused.wait_for_exit(), 1) << c.said;
        EXPECT_NE(refused.errors().find(c.said), std::string::npos) << refused.errors();
        EXPECT_EQ(refused.console(), "") << c.said << ": the run began";
        EXPECT_EQ(refused.errors().find("opened"), std::string::npos) << c.said << ": a line was opened";
    }
}

TEST_F(Loader, TheHelpListsTheOptions)
{
    Server help({.host_options = {"--help"}, .wait_for_listing = false});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.wait_for_exit(), 0);
    for (const char* option : {"--send=FILE", "--send-binary=FILE", "--send-pace=MS", "--send-only"})
        EXPECT_NE(help.console().find(option), std::string::npos) << option;
}

} // namespace
} // namespace e2e

// kobc against a line that damages the server's answers and a server that
// lies about a file (tests/support/answer_proxy.h), and against a disk
// that fills: every transfer is checked, a block is written once, nothing
// short is kept, the old file stays until the new one is whole, and what
// kobc says happened is what the drive shows, to the byte.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "kobc/kobc_drive_replace.h"
#include "support/answer_proxy.h"
#include "support/process_asleep.h"
#include "support/wait_until.h"

#include <csignal>
#include <sys/stat.h>
#include <filesystem>

namespace e2e {
namespace {

using test_support::AnswerFault;
using test_support::AnswerProxy;
using test_support::FaultPlan;

// The path or address after " Line = " in the server's console.
std::string announced_line(const Server& server)
{
    std::string console = server.console();
    size_t at = console.find(" Line = ");
    if (at == std::string::npos)
        return "";
    size_t end = console.find('\n', at);
    return console.substr(at + 8, end - at - 8);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only what run_kobc keeps of its own is no file of the test's.
std::vector<std::string> names_of(const TempDir& dir)
{
    std::vector<std::string> names = dir.names();
    std::erase_if(names, [](const std::string& name) { return name.rfind(".kobc-", 0) == 0; });
    return names;
}

// The server on TCP, kobc through a proxy that alters its answers.
class KobcChecked : public ServedDrives {
protected:
    TempDir scratch;
    int server_port = 0;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }

    void start_on_tcp(ServerOptions options = {})
    {
        options.host_options.push_back("--line=tcp:0");
        start(std::move(options));
        if (HasFatalFailure())
            return;
        server_port = test_support::port_of_line(announced_line(*server));
        ASSERT_GT(server_port, 0) << server->console();
    }

    KobcRun kobc_through(const AnswerProxy& proxy, std::vector<std::string> arguments, RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "--line=" + proxy.line());
        return run_kobc(scratch, arguments, options);
    }

    KobcRun kobc(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--line=tcp:127.0.0.1:" + std::to_string(server_port));
        return run_kobc(scratch, arguments);
    }
};

// One damaged answer to a write block, of every kind: the put learns where
// the file stands and writes every block once.
TEST_F(KobcChecked, AWriteAnswerDamagedOnceStillWritesEachBlockOnce)
{
    a.write("DATA.BIN", "the old content");
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    Bytes data = pattern_bytes(300239, 5);
    scratch.write("data.bin", data);
    // 21h: "refused" for a block that was written; FFh: the error byte for
    // one the server waits to go on from; 00h and 41h: noise.
    for (uint8_t byte : {0x21, 0xFF, 0x00, 0x41}) {
        SCOPED_TRACE(testing::Message() << "the answer arrives as " << hex({byte}));
        AnswerProxy proxy(server_port, {.fault = AnswerFault::write_answer, .block = 3, .byte = byte});
        ASSERT_TRUE(proxy.listening());
        KobcRun put = kobc_through(proxy, {"put", "data.bin", "A:DATA.BIN"});
        EXPECT_EQ(put.status, 0) << describe(put);
        EXPECT_EQ(proxy.faults_done(), 1u);
        EXPECT_EQ(a.read("DATA.BIN"), data); // 300,239 bytes, no block twice
        EXPECT_EQ(names_of(a), std::vector<std::string>{"DATA.BIN"});
    }
    // mirror's put goes the same way.
    scratch.make_dir("src");
    Bytes other = pattern_bytes(5000, 9);
    scratch.write("src/DATA.BIN", other);
    AnswerProxy proxy(server_port, {.fault = AnswerFault::write_answer, .block = 2, .byte = 0x21});
    KobcRun mirror = kobc_through(proxy, {"mirror", scratch.file("src"), "A:"});
    EXPECT_EQ(mirror.status, 0) << describe(mirror);
    EXPECT_EQ(proxy.faults_done(), 1u);
    EXPECT_EQ(a.read("DATA.BIN"), other);
    EXPECT_EQ(names_of(a), std::vector<std::string>{"DATA.BIN"});
}

// An answer lost on the line: a put learns where the file stands and goes
// on; and SIGINT while kobc waits for an answer that never comes (a block
// of a get, the answer to one of a put) ends it at once, keeping nothing.
TEST_F(KobcChecked, ALostAnswerIsRecoveredAndAStopNeverWaitsForIt)
{
    SKIP_WITHOUT_LINUX("a get's file without a name (O_TMPFILE), of which a stop keeps nothing");
    a.write("OLD.BIN", "old");
    a.write("DATA.BIN", pattern_bytes(20000, 6));
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    Bytes data = pattern_bytes(20000, 7);
    scratch.write("data.bin", data);
    {
        AnswerProxy proxy(server_port, {.fault = AnswerFault::write_answer_lost, .block = 4});
        KobcRun put = kobc_through(proxy, {"--timeout=1", "put", "data.bin", "A:NEW.BIN"});
        EXPECT_EQ(put.status, 0) << describe(put);
        EXPECT_EQ(proxy.faults_done(), 1u);
        EXPECT_EQ(a.read("NEW.BIN"), data);
    }
    struct Case {
        std::vector<std::string> command;
        FaultPlan plan;
        const char* said;
    };
    // A timeout longer than run_kobc lets kobc run: a stop that waited it
    // out would fail the test.
    const Case cases[] = {
        {{"--timeout=120", "put", "data.bin", "A:OLD.BIN"},
         {.fault = AnswerFault::write_answer_lost, .block = 4},
         "A:OLD.BIN: stopped; A:OLD.BIN on the drive is as it was"},
        {{"--timeout=120", "put", "data.bin", "A:FRESH.BIN"},
         {.fault = AnswerFault::write_answer_lost, .block = 4},
         "A:FRESH.BIN: stopped; nothing of it was kept on the drive"},
        {{"--timeout=120", "get", "A:DATA.BIN", "got.bin"},
         {.fault = AnswerFault::read_block_lost, .block = 4},
         "A:DATA.BIN: stopped; nothing was kept"},
    };
    for (const Case& stop : cases) {
        SCOPED_TRACE(testing::PrintToString(stop.command));
        AnswerProxy proxy(server_port, stop.plan);
        KobcRun stopped = kobc_through(proxy, stop.command, {.while_running = [&](pid_t kobc) {
                                          if (proxy.faults_done() == 0 || !test_support::asleep_in_poll(kobc))
                                              return false;
                                          ::kill(kobc, SIGINT);
                                          return true;
                                      }});
        EXPECT_EQ(stopped.status, 130) << describe(stopped);
        EXPECT_TRUE(contains(stopped.err, stop.said)) << describe(stopped);
    }
    EXPECT_EQ(a.read("OLD.BIN"), bytes("old"));
    EXPECT_EQ(names_of(a), (std::vector<std::string>{"DATA.BIN", "NEW.BIN", "OLD.BIN"}));
    EXPECT_FALSE(scratch.exists("got.bin"));
    // The server was left at the start of a request.
    KobcRun got = kobc({"get", "A:DATA.BIN", "got.bin"});
    EXPECT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(scratch.read("got.bin"), pattern_bytes(20000, 6));
}

// An open whose head a line damaged into a create's (21h to 20h, the same
// body): kobc sees the wrong echo before it sends the name, so the file it
// was to read keeps every byte, and the server takes what comes next for
// a drive it does not have until the client leaves.
TEST_F(KobcChecked, AnOpenHeadDamagedIntoACreateEmptiesNoFile)
{
    a.write("DATA.BIN", pattern_bytes(10000));
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    {
        AnswerProxy proxy(server_port, {.fault = AnswerFault::request_code, .byte = 0x20, .code = 0x21});
        KobcRun got = kobc_through(proxy, {"get", "A:DATA.BIN", "data.bin"});
        EXPECT_NE(got.status, 0) << describe(got);
        EXPECT_EQ(proxy.faults_done(), 1u);
        EXPECT_FALSE(scratch.exists("data.bin"));
    }
    EXPECT_EQ(a.read("DATA.BIN"), pattern_bytes(10000));
    KobcRun got = kobc({"get", "A:DATA.BIN", "data.bin"});
    EXPECT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(scratch.read("data.bin"), pattern_bytes(10000));
}

// A read that ends early and one that never ends: each is a failure, the
// local side keeps nothing, and the endless one is stopped at the listed
// size.
TEST_F(KobcChecked, AReadThatEndsShortOrNeverEndsKeepsNothing)
{
    a.write("DATA.BIN", pattern_bytes(10000));
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    struct Case {
        const char* what;
        FaultPlan plan;
        const char* said;
    };
    const Case faults[] = {
        {"short", {.fault = AnswerFault::short_read, .count = 3000},
         "the read ended after 3000 bytes of the 10000 bytes the file holds"},
        {"endless", {.fault = AnswerFault::endless_read}, "the server sends more than the 10000 bytes the file holds"},
    };
    const std::vector<std::string> commands[] = {
        {"get", "A:DATA.BIN", "data.bin"},
        {"get", "A:*.BIN", "into"},
        {"mirror", "A:", "into"},
    };
    for (const Case& fault : faults) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(fault.what) + " read, " + testing::PrintToString(command));
            AnswerProxy proxy(server_port, fault.plan);
            KobcRun got = kobc_through(proxy, command);
            EXPECT_NE(got.status, 0) << describe(got);
            EXPECT_TRUE(contains(got.err, fault.said)) << describe(got);
            EXPECT_EQ(proxy.faults_done(), 1u);
            EXPECT_LE(proxy.blocks_made_up(), 10000u / 128 + 2); // no more than the file's size
            EXPECT_FALSE(scratch.exists("data.bin"));
            EXPECT_FALSE(scratch.exists("into/DATA.BIN"));
            EXPECT_EQ(a.read("DATA.BIN"), pattern_bytes(10000));
        }
    }
    // The server was left at the start of a request every time.
    KobcRun got = kobc({"get", "A:DATA.BIN", "data.bin"});
    EXPECT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(scratch.read("data.bin"), pattern_bytes(10000));
}

// The server's handle information that differs from what went across, at
// the end of a get and of a put: a failure that names the file, and
// nothing kept (the old file stays on the drive).
TEST_F(KobcChecked, AHandleThatDiffersFromTheTransferIsAFailureNamingTheFile)
{
    a.write("DATA.BIN", pattern_bytes(3000));
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    scratch.write("new.bin", pattern_bytes(5000, 8));
    struct Case {
        std::vector<std::string> command;
        const char* said;
    };
    const Case cases[] = {
        // The first handle information of a get is the length it reads.
        {{"get", "A:DATA.BIN", "data.bin"},
         "kobc: A:DATA.BIN: not what the drive holds: the read ended after 3000 bytes of the 3001 bytes the file "
         "holds; nothing was kept"},
        {{"put", "new.bin", "A:DATA.BIN"},
         "kobc: A:DATA.BIN: the file on the drive is not what was sent: the server gives the file as 5001 bytes long "
         "at position 5000, after 5000 bytes went across; A:DATA.BIN on the drive is as it was"},
    };
    for (const Case& lie : cases) {
        SCOPED_TRACE(testing::PrintToString(lie.command));
        AnswerProxy proxy(server_port, {.fault = AnswerFault::handle_length});
        KobcRun run = kobc_through(proxy, lie.command);
        EXPECT_EQ(proxy.faults_done(), 1u);
        EXPECT_EQ(run.status, 3) << describe(run);
        EXPECT_TRUE(contains(run.err, lie.said)) << describe(run);
    }
    EXPECT_FALSE(scratch.exists("data.bin"));
    EXPECT_EQ(a.read("DATA.BIN"), pattern_bytes(3000));
    EXPECT_EQ(names_of(a), std::vector<std::string>{"DATA.BIN"});
}

// A delete or rename that took effect and was answered with the error
// byte (the server could not commit its directory) is said to have
// happened, and is never called refused.
TEST_F(KobcChecked, AChangeThatTookEffectIsNeverCalledRefused)
{
    a.write("GONE.TXT", "gone");
    a.write("OLD.TXT", "old");
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    struct Case {
        std::vector<std::string> command;
        uint8_t code;
        const char* said;
    };
    const Case cases[] = {
        {{"rm", "A:GONE.TXT"}, 0x2E, "kobc: A:GONE.TXT: deleted, though the server answered with its error byte"},
        {{"mv", "A:OLD.TXT", "NEW.TXT"}, 0x2D,
         "kobc: A:OLD.TXT: renamed to A:NEW.TXT, though the server answered with its error byte"},
    };
    for (const Case& change : cases) {
        SCOPED_TRACE(testing::PrintToString(change.command));
        AnswerProxy proxy(server_port, {.fault = AnswerFault::change_answer, .code = change.code});
        KobcRun run = kobc_through(proxy, change.command);
        EXPECT_EQ(proxy.faults_done(), 1u);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_TRUE(contains(run.err, change.said)) << describe(run);
        EXPECT_FALSE(contains(run.err, "read-only")) << describe(run);
        EXPECT_FALSE(contains(run.err, "refused")) << describe(run);
    }
    EXPECT_EQ(names_of(a), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(a.read("NEW.TXT"), bytes("old"));
    // A delete really refused is still said so.
    KobcRun missing = kobc({"rm", "A:GONE.TXT"});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_TRUE(contains(missing.err, "A:GONE.TXT: no such file on the drive")) << describe(missing);
}

// A connection closed before any answer, by a server that is gone, is no
// server busy with another client.
TEST_F(KobcChecked, AServerThatVanishedIsNotCalledBusy)
{
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    AnswerProxy proxy(server_port, {.fault = AnswerFault::vanish});
    KobcRun listed = kobc_through(proxy, {"ls"});
    EXPECT_EQ(proxy.faults_done(), 1u);
    EXPECT_EQ(listed.status, 3) << describe(listed);
    EXPECT_TRUE(contains(listed.err, "nothing listens on " + proxy.line() + " any more")) << describe(listed);
    EXPECT_FALSE(contains(listed.err, "serves another client")) << describe(listed);
}

// A put killed in the middle leaves the old file whole; the next put of
// that name removes what the killed one left and puts the new file.
TEST_F(KobcChecked, AKilledPutLeavesTheOldFileAndTheNextPutClearsUp)
{
    a.write("BIG.BIN", "old");
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    Bytes data = pattern_bytes(4 * 1024 * 1024, 3);
    scratch.write("big.bin", data);
    size_t from = server->console().size();
    std::vector<std::string> arguments = {"--line=tcp:127.0.0.1:" + std::to_string(server_port), "put", "big.bin",
                                          "A:BIG.BIN"};
    KobcRun killed = run_kobc(scratch, arguments, {.while_running = [&](pid_t kobc) {
                                  if (server->console().find("....", from) == std::string::npos)
                                      return false;
                                  ::kill(kobc, SIGKILL);
                                  return true;
                              }});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    EXPECT_EQ(a.read("BIG.BIN"), bytes("old"));
    ASSERT_EQ(names_of(a).size(), 2u) << testing::PrintToString(names_of(a)); // and the part, aside
    KobcRun put = kobc({"put", "big.bin", "A:BIG.BIN"});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(names_of(a), std::vector<std::string>{"BIG.BIN"});
    EXPECT_EQ(a.read("BIG.BIN"), data);
}

// What an earlier put left under the temporary name: the next put's create
// makes its file over it (longer than the new file, it is cut to it), and
// one that no create may truncate (read-only) stays with the old file, the
// put refused and saying why.
TEST_F(KobcChecked, APutOverWhatAnEarlierPutLeftTakesItsPlaceOrLeavesEveryFileAsItWas)
{
    std::string leftover = kob_client::unpack_name(kobc::temporary_name(kob_client::pack_name("OLD.BIN")));
    Bytes left_behind = pattern_bytes(9000, 8);
    Bytes data = pattern_bytes(3000, 9);
    scratch.write("new.bin", data);
    ASSERT_NO_FATAL_FAILURE(start_on_tcp());
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "a read-only leftover" : "a leftover");
        a.write("OLD.BIN", "old");
        a.write(leftover, left_behind);
        if (read_only)
            ::chmod(a.file(leftover).c_str(), 0444);
        KobcRun put = kobc({"put", "new.bin", "A:OLD.BIN"});
        if (read_only) {
            EXPECT_EQ(put.status, 1) << describe(put);
            EXPECT_TRUE(contains(put.err, "an earlier put left it and the server will not delete it")) << describe(put);
            EXPECT_EQ(a.read("OLD.BIN"), bytes("old"));
            EXPECT_EQ(a.read(leftover), left_behind);
        } else {
            EXPECT_EQ(put.status, 0) << describe(put);
            EXPECT_EQ(a.read("OLD.BIN"), data);
            EXPECT_EQ(names_of(a), std::vector<std::string>{"OLD.BIN"});
        }
    }
}

// A disk that fills under a put over an existing file keeps the old
// content; a mirror into a full drive leaves no file cut short under its
// name.
TEST_F(KobcChecked, AFullDiskKeepsTheOldFileAndCutsNothingShortUnderItsName)
{
    SmallFileSystem small(256 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    const TempDir& drive = small.dir();
    drive.write("OLD.BIN", pattern_bytes(20000, 2));
    ASSERT_NO_FATAL_FAILURE(start_on_tcp({.directories = {drive.path(), b.path(), c.path()}}));
    scratch.write("big.bin", pattern_bytes(400 * 1024, 4));
    KobcRun put = kobc({"put", "big.bin", "A:OLD.BIN"});
    EXPECT_EQ(put.status, 1) << describe(put);
    EXPECT_TRUE(contains(put.err, "the server could not write (the disk is full?)")) << describe(put);
    EXPECT_TRUE(contains(put.err, "A:OLD.BIN on the drive is as it was")) << describe(put);
    EXPECT_EQ(drive.read("OLD.BIN"), pattern_bytes(20000, 2));
    EXPECT_EQ(names_of(drive), std::vector<std::string>{"OLD.BIN"});

    scratch.make_dir("src");
    for (int i = 0; i < 4; ++i)
        scratch.write("src/F" + std::to_string(i) + ".BIN", pattern_bytes(100 * 1024, 10 + i));
    KobcRun mirror = kobc({"mirror", scratch.file("src"), "A:"});
    EXPECT_EQ(mirror.status, 1) << describe(mirror);
    for (const std::string& name : names_of(drive)) {
        SCOPED_TRACE(name);
        if (name == "OLD.BIN")
            continue;
        ASSERT_EQ(name.size(), 6u);
        EXPECT_EQ(drive.read(name), pattern_bytes(100 * 1024, 10 + (name[1] - '0'))); // whole, or not there
    }
}

} // namespace
} // namespace e2e

// Resumed transfers with the real kobc and kob: a get or put stopped with
// --partial keeps a prefix of the file (NAME.part on the host, the put's
// temporary on the drive), -c continues it and moves only the rest, mirror
// continues such a part by itself, and a part that is no prefix is
// refused and the file sent whole.

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"

#include <csignal>
#include <filesystem>
#include <regex>

namespace e2e {
namespace {

constexpr size_t big_size = 4 * 1024 * 1024;

std::string announced_line(const Server& server)
{
    std::string console = server.console();
    size_t at = console.find(" Line = ");
    if (at == std::string::npos)
        return "";
    return console.substr(at + 8, console.find('\n', at) - at - 8);
}

bool is_prefix(const Bytes& part, const Bytes& whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The served drives with the request log, on a pseudo-terminal, and a
// scratch folder for kobc's host files.
class KobcResume : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
        start_server();
    }

    void start_server()
    {
        start({.host_options = {"--line=pty", "--log"}});
        if (HasFatalFailure())
            return;
        line_path = announced_line(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    // kobc running `arguments` while the server is killed (SIGKILL) a few
    // blocks into the transfer, as a pulled cable ends it; the server is
    // started again after.
    KobcRun cut_off(std::vector<std::string> arguments)
    {
        size_t from = console_size();
        KobcRun run = kobc(std::move(arguments), {.while_running = [this, from](pid_t) {
                               if (console_from(from).find("....") == std::string::npos)
                                   return false;
                               ::kill(server->pid(), SIGKILL);
                               return true;
                           }});
        server->wait_for_exit();
        server.reset();
        start_server();
        return run;
    }

    KobcRun kobc(std::vector<std::string> arguments, RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments, options);
    }

    // kobc stopped by SIGINT once the server has shown a few blocks going.
    KobcRun stopped(std::vector<std::string> arguments)
    {
        size_t from = console_size();
        return kobc(std::move(arguments), {.while_running = [this, from](pid_t pid) {
                        if (console_from(from).find("....") == std::string::npos)
                            return false;
                        ::kill(pid, SIGINT);
                        return true;
                    }});
    }

    // The data bytes the server's log shows read ("read") or written
    // ("write") since the log was `from` long.
    uint64_t logged_bytes(size_t from, const std::string& what) const
    {
        std::string log = server->errors().substr(from);
        std::regex line(" " + what + " [ABC]: [^,]*, (\\d+) bytes");
        uint64_t total = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            total += std::stoull((*it)[1].str());
        return total;
    }

    // The drive's host name of the put's temporary file, empty when none.
    std::string temporary_on(const TempDir& drive) const
    {
        for (const std::string& name : drive.names()) {
            if (name.rfind("~", 0) == 0)
                return name;
        }
        return "";
    }
};

TEST_F(KobcResume, AStoppedGetKeepsAPrefixAndGetCFinishesItReadingOnlyTheRest)
{
    Bytes data = pattern_bytes(big_size);
    a.write("BIG.BIN", data);
    KobcRun got = stopped({"get", "--partial", "A:BIG.BIN", "big.bin"});
    ASSERT_EQ(got.status, 130) << describe(got);
    EXPECT_NE(got.err.find("big.bin.part keeps what came; get -c continues it"), std::string::npos) << got.err;
    ASSERT_EQ(scratch.names(), std::vector<std::string>{"big.bin.part"});
    Bytes part = scratch.read("big.bin.part");
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), data.size());
    ASSERT_TRUE(is_prefix(part, data));

    size_t log_from = server->errors().size();
    KobcRun resumed = kobc({"get", "-c", "A:BIG.BIN", "big.bin"});
    ASSERT_EQ(resumed.status, 0) << describe(resumed);
    EXPECT_NE(resumed.err.find("big.bin.part: continued from byte " + std::to_string(part.size())),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(scratch.read("big.bin"), data);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"big.bin"});
    // The rest, and the one block before it that tells the part a prefix.
    size_t check = std::min<size_t>(part.size(), 128);
    EXPECT_EQ(logged_bytes(log_from, "read"), data.size() - part.size() + check) << server->errors().substr(log_from);
}

TEST_F(KobcResume, AStoppedPutKeepsAPrefixOnTheDriveAndPutCFinishesItWritingOnlyTheRest)
{
    Bytes data = pattern_bytes(big_size, 5);
    a.write("OLD.BIN", "the old file");
    scratch.write("big.bin", data);
    KobcRun put = stopped({"put", "--partial", "big.bin", "A:OLD.BIN"});
    ASSERT_EQ(put.status, 130) << describe(put);
    EXPECT_NE(put.err.find("which put -c continues; A:OLD.BIN on the drive is as it was"), std::string::npos)
        << put.err;
    std::string temporary = temporary_on(a);
    ASSERT_NE(temporary, "") << put.err;
    Bytes part = a.read(temporary);
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), data.size());
    ASSERT_TRUE(is_prefix(part, data));
    std::string_view old_text = "the old file";
    EXPECT_EQ(a.read("OLD.BIN"), Bytes(old_text.begin(), old_text.end()));

    size_t log_from = server->errors().size();
    KobcRun resumed = kobc({"put", "--append", "big.bin", "A:OLD.BIN"});
    ASSERT_EQ(resumed.status, 0) << describe(resumed);
    EXPECT_NE(resumed.err.find("continued from byte " + std::to_string(part.size())), std::string::npos)
        << resumed.err;
    EXPECT_EQ(a.read("OLD.BIN"), data);
    EXPECT_EQ(temporary_on(a), "");
    EXPECT_EQ(logged_bytes(log_from, "write"), data.size() - part.size()) << server->errors().substr(log_from);
}

// The copies of several files (-v, -t take that way) keep and continue a
// part as well; a text file's part is its drive form.
TEST_F(KobcResume, CopiesOfSeveralFilesAndTextFilesResumeToo)
{
    Bytes data = pattern_bytes(big_size, 17);
    a.write("BIG.BIN", data);
    KobcRun got = stopped({"get", "-v", "--partial", "A:BIG.BIN", "big.bin"});
    ASSERT_EQ(got.status, 130) << describe(got);
    Bytes part = scratch.read("big.bin.part");
    ASSERT_GT(part.size(), 0u);
    ASSERT_TRUE(is_prefix(part, data));
    KobcRun resumed = kobc({"get", "-v", "-c", "A:BIG.BIN", "big.bin"});
    ASSERT_EQ(resumed.status, 0) << describe(resumed);
    EXPECT_NE(resumed.err.find("continued from byte " + std::to_string(part.size())), std::string::npos)
        << resumed.err;
    EXPECT_EQ(scratch.read("big.bin"), data);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"big.bin"});

    std::string text;
    for (int line = 0; text.size() < big_size; ++line)
        text += std::to_string(line) + " PRINT \"\u3053\u3093\u306b\u3061\u306f\"\n";
    scratch.write("text.bas", text);
    KobcRun put = stopped({"put", "-t", "--partial", "text.bas", "A:TEXT.BAS"});
    ASSERT_EQ(put.status, 130) << describe(put);
    ASSERT_NE(temporary_on(a), "");
    KobcRun finished = kobc({"put", "-t", "-c", "text.bas", "A:TEXT.BAS"});
    ASSERT_EQ(finished.status, 0) << describe(finished);
    EXPECT_NE(finished.err.find("continued from byte"), std::string::npos) << finished.err;
    EXPECT_EQ(temporary_on(a), "");
    ASSERT_EQ(kobc({"get", "-t", "A:TEXT.BAS", "back.bas"}).status, 0);
    EXPECT_EQ(scratch.read("back.bas"), scratch.read("text.bas"));
}

// A line that goes away in the middle: the part stays with --partial, and
// -c on a line that serves again finishes it.
TEST_F(KobcResume, APulledCableLeavesAPartThatTheNextRunContinues)
{
    Bytes data = pattern_bytes(big_size, 13);
    a.write("BIG.BIN", data);
    scratch.write("up.bin", data);
    KobcRun got = cut_off({"get", "--partial", "A:BIG.BIN", "big.bin"});
    ASSERT_NE(got.status, 0) << describe(got);
    ASSERT_EQ(scratch.names(), (std::vector<std::string>{"big.bin.part", "up.bin"})) << describe(got);
    ASSERT_TRUE(is_prefix(scratch.read("big.bin.part"), data)) << describe(got);
    EXPECT_NE(got.err.find("big.bin.part keeps what came; get -c continues it"), std::string::npos) << got.err;
    KobcRun put = cut_off({"put", "--partial", "up.bin", "A:UP.BIN"});
    ASSERT_NE(put.status, 0) << describe(put);
    ASSERT_NE(temporary_on(a), "") << describe(put);
    ASSERT_TRUE(is_prefix(a.read(temporary_on(a)), data)) << describe(put);
    EXPECT_NE(put.err.find("which put -c continues"), std::string::npos) << put.err;

    KobcRun resumed = kobc({"get", "-c", "A:BIG.BIN", "big.bin"});
    ASSERT_EQ(resumed.status, 0) << describe(resumed);
    EXPECT_EQ(scratch.read("big.bin"), data);
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"big.bin", "up.bin"}));
    KobcRun finished = kobc({"put", "-c", "up.bin", "A:UP.BIN"});
    ASSERT_EQ(finished.status, 0) << describe(finished);
    EXPECT_EQ(a.read("UP.BIN"), data);
    EXPECT_EQ(temporary_on(a), "");
}

TEST_F(KobcResume, MirrorContinuesAHalfTherePutAndSendsTheRestOnly)
{
    Bytes data = pattern_bytes(big_size, 9);
    std::filesystem::create_directory(scratch.file("tree"));
    scratch.write("tree/GAME.BIN", data);
    scratch.write("tree/README.TXT", "read me");
    KobcRun put = stopped({"put", "--partial", "tree/GAME.BIN", "A:GAME.BIN"});
    ASSERT_EQ(put.status, 130) << describe(put);
    size_t part = a.read(temporary_on(a)).size();
    ASSERT_GT(part, 0u);

    size_t log_from = server->errors().size();
    KobcRun mirrored = kobc({"mirror", scratch.file("tree"), "A:"});
    ASSERT_EQ(mirrored.status, 0) << describe(mirrored);
    EXPECT_EQ(a.read("GAME.BIN"), data);
    EXPECT_EQ(temporary_on(a), "");
    EXPECT_EQ(logged_bytes(log_from, "write"), data.size() - part + 7) << server->errors().substr(log_from);
}

TEST_F(KobcResume, MirrorContinuesAHalfThereGetAndReadsTheRestOnly)
{
    Bytes data = pattern_bytes(big_size, 11);
    a.write("GAME.BIN", data);
    a.write("README.TXT", "read me");
    std::filesystem::create_directory(scratch.file("tree"));
    KobcRun got = stopped({"get", "--partial", "A:GAME.BIN", "tree/GAME.BIN"});
    ASSERT_EQ(got.status, 130) << describe(got);
    size_t part = scratch.read("tree/GAME.BIN.part").size();
    ASSERT_GT(part, 0u);

    size_t log_from = server->errors().size();
    KobcRun mirrored = kobc({"mirror", "A:", scratch.file("tree")});
    ASSERT_EQ(mirrored.status, 0) << describe(mirrored);
    EXPECT_EQ(scratch.read("tree/GAME.BIN"), data);
    EXPECT_EQ(names_in_folder(scratch.file("tree")), (std::vector<std::string>{"GAME.BIN", "README.TXT"}));
    size_t check = std::min<size_t>(part, 128);
    EXPECT_EQ(logged_bytes(log_from, "read"), data.size() - part + check + 7) << server->errors().substr(log_from);
}

// A part that is longer than the file, or whose last block differs from
// the file's bytes there, is no prefix: it goes, and the file comes whole.
TEST_F(KobcResume, APartThatIsNoPrefixIsNotTrusted)
{
    Bytes data = pattern_bytes(big_size, 3);
    a.write("DATA.BIN", data);
    scratch.write("copy.bin", data);
    KobcRun stop = stopped({"put", "--partial", "copy.bin", "A:NEW.BIN"});
    ASSERT_EQ(stop.status, 130) << describe(stop);
    std::string temporary = temporary_on(a);
    ASSERT_NE(temporary, "");

    Bytes changed_tail(data.begin(), data.begin() + 9000);
    changed_tail[8990] ^= 0x40;
    Bytes longer = data;
    longer.push_back(0);
    for (const Bytes& part : {changed_tail, longer}) {
        SCOPED_TRACE(part.size());
        scratch.write("got.bin.part", part);
        KobcRun got = kobc({"get", "-c", "A:DATA.BIN", "got.bin"});
        ASSERT_EQ(got.status, 0) << describe(got);
        EXPECT_NE(got.err.find("so it is no part of it: A:DATA.BIN comes whole"), std::string::npos) << got.err;
        EXPECT_EQ(scratch.read("got.bin"), data);
        EXPECT_EQ(scratch.names(), (std::vector<std::string>{"copy.bin", "got.bin"}));

        a.write(temporary, part);
        KobcRun put = kobc({"put", "-c", "copy.bin", "A:NEW.BIN"});
        ASSERT_EQ(put.status, 0) << describe(put);
        EXPECT_NE(put.err.find("so it is no part of it: A:NEW.BIN goes whole"), std::string::npos) << put.err;
        EXPECT_EQ(a.read("NEW.BIN"), data);
        EXPECT_EQ(temporary_on(a), "");
    }
}

} // namespace
} // namespace e2e

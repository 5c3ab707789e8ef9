// The kobc command (path in KOBC_BINARY, or kobc beside KOB_BINARY) against
// the real server on a pseudo-terminal and on TCP: every command, the exit
// statuses and messages of every kind of failure, progress only on a
// terminal, a clean stop, and lines that time out, go away or damage blocks.

#include "support/host_backends.h"
#include "e2e/fault_support.h"
#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "protocol/wire.h"
#include "support/local_time.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace e2e {
namespace {

// The path after " Line = " in the server's console.
std::string announced_line(const Server& server)
{
    std::string console = server.console();
    size_t at = console.find(" Line = ");
    if (at == std::string::npos)
        return "";
    size_t end = console.find('\n', at);
    return console.substr(at + 8, end - at - 8);
}

Bytes as_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool has_write_bits(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) != 0;
}

// The served drives, the server on a pseudo-terminal of its own making
// (--line=pty) and a scratch directory for kobc's host files.
class Kobc : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    }

    void start_server(ServerOptions options = {})
    {
        options.host_options.push_back("--line=pty");
        start(std::move(options));
        if (HasFatalFailure())
            return;
        line_path = announced_line(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    KobcRun kobc(std::vector<std::string> arguments, RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments, options);
    }
};

// --- Transfers -------------------------------------------------------------------

TEST_F(Kobc, GetAndPutCarryEveryByteOfFilesOfEverySize)
{
    start_server();
    // Empty, one byte, both sides of a read block (128) and of a write
    // block (239), and many blocks with every byte value in them.
    for (size_t size : {0, 1, 127, 128, 129, 239, 240, 70000}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        Bytes data = pattern_bytes(size, static_cast<unsigned>(size + 7));
        a.write("DATA.BIN", data);
        KobcRun got = kobc({"get", "A:DATA.BIN", "copy.bin"});
        ASSERT_EQ(got.status, 0) << describe(got);
        EXPECT_EQ(scratch.read("copy.bin"), data);
        EXPECT_EQ(got.err, ""); // quiet: standard error is no terminal

        KobcRun put = kobc({"put", "copy.bin", "B:BACK.BIN"});
        ASSERT_EQ(put.status, 0) << describe(put);
        EXPECT_EQ(b.read("BACK.BIN"), data);
        EXPECT_EQ(put.err, "");
    }
}

TEST_F(Kobc, GetWritesToStandardOutputOrIntoADirectory)
{
    a.write("NOTES.TXT", "first line\nsecond line\n");
    start_server();
    KobcRun to_stdout = kobc({"get", "A:NOTES.TXT", "-"});
    ASSERT_EQ(to_stdout.status, 0) << describe(to_stdout);
    EXPECT_EQ(to_stdout.out, "first line\nsecond line\n");

    scratch.make_dir("into");
    KobcRun into = kobc({"get", "a:notes.txt", "into"});
    ASSERT_EQ(into.status, 0) << describe(into);
    EXPECT_EQ(scratch.read("into/NOTES.TXT"), as_bytes("first line\nsecond line\n"));

    KobcRun named = kobc({"get", "A:NOTES.TXT"}); // the drive's name, here
    ASSERT_EQ(named.status, 0) << describe(named);
    EXPECT_EQ(scratch.read("NOTES.TXT"), as_bytes("first line\nsecond line\n"));
}

TEST_F(Kobc, PutTakesTheLocalNameAndTheDriveGiven)
{
    start_server();
    scratch.write("notes.txt", "hello");
    KobcRun to_a = kobc({"put", "notes.txt"});
    ASSERT_EQ(to_a.status, 0) << describe(to_a);
    EXPECT_EQ(a.read("NOTES.TXT"), as_bytes("hello"));

    KobcRun to_c = kobc({"put", scratch.file("notes.txt"), "C:"});
    ASSERT_EQ(to_c.status, 0) << describe(to_c);
    EXPECT_EQ(c.read("NOTES.TXT"), as_bytes("hello"));

    // Over a file the drive lists: replaced, as cp replaces.
    scratch.write("notes.txt", "new");
    KobcRun again = kobc({"put", "notes.txt", "A:NOTES.TXT"});
    ASSERT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(a.read("NOTES.TXT"), as_bytes("new"));
}

TEST_F(Kobc, AFailedGetLeavesNoFileBehind)
{
    start_server();
    scratch.write("keep.bin", "old contents");
    KobcRun missing = kobc({"get", "A:MISSING.BIN", "keep.bin"});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_NE(missing.err.find("kobc: A:MISSING.BIN: no such file on the drive"), std::string::npos) << missing.err;
    EXPECT_EQ(scratch.read("keep.bin"), as_bytes("old contents"));
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"keep.bin"});
}

TEST_F(Kobc, FilesMadeOnTheHostAfterTheServerStartedAreSeen)
{
    start_server();
    a.write("LATER.TXT", "made after the start");
    KobcRun listed = kobc({"ls", "A:"});
    ASSERT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("LATER.TXT"), std::string::npos) << listed.out;
    KobcRun got = kobc({"get", "A:LATER.TXT", "-"});
    EXPECT_EQ(got.out, "made after the start") << describe(got);
}

TEST_F(Kobc, BothLineFormsWork)
{
    a.write("DATA.BIN", pattern_bytes(5000));
    start({.host_options = {"--line=tcp:0"}});
    std::string announced = announced_line(*server); // tcp:127.0.0.1:PORT
    ASSERT_EQ(announced.rfind("tcp:127.0.0.1:", 0), 0u) << announced;
    std::string port = announced.substr(std::string("tcp:127.0.0.1:").size());
    for (const std::string& line_text : {announced, "tcp:" + port, "tcp:localhost:" + port}) {
        SCOPED_TRACE(line_text);
        KobcRun got = run_kobc(scratch, {"--line=" + line_text, "get", "A:DATA.BIN", "copy.bin"});
        ASSERT_EQ(got.status, 0) << describe(got);
        EXPECT_EQ(scratch.read("copy.bin"), pattern_bytes(5000));
    }
    // And the line named by the environment.
    KobcRun put = run_kobc(scratch, {"put", "copy.bin", "A:BACK.BIN"}, {.environment = {{"KOBC_LINE", announced}}});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(a.read("BACK.BIN"), pattern_bytes(5000));
}

// --- Listing, attributes and dates ---------------------------------------------------

TEST_F(Kobc, LsShowsAttributesDatesSizesAndNames)
{
    a.write("README.TXT", "12345");
    a.write("DATA.BIN", pattern_bytes(300));
    a.make_dir("SUB");
    start_server();
    ASSERT_EQ(kobc({"touch", "A:README.TXT", "2001-02-03", "04:05:06"}).status, 0);
    ASSERT_EQ(kobc({"attr", "A:DATA.BIN", "+r"}).status, 0);

    KobcRun all = kobc({"ls"});
    ASSERT_EQ(all.status, 0) << describe(all);
    std::string readme = "----a  2001-02-03 04:05:06           5  README.TXT\n";
    EXPECT_NE(all.out.find(readme), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("-r--a  "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("       300  DATA.BIN\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("d----  "), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("     <DIR>  SUB\n"), std::string::npos) << all.out;

    struct Case {
        const char* pattern;
        std::vector<const char*> listed;
    };
    const Case cases[] = {
        {"A:*.TXT", {"README.TXT"}},
        {"A:*.*", {"DATA.BIN", "README.TXT", "SUB"}},
        {"A:D*", {"DATA.BIN"}},
        {"a:readme.???", {"README.TXT"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.pattern);
        KobcRun listed = kobc({"ls", test.pattern});
        ASSERT_EQ(listed.status, 0) << describe(listed);
        size_t lines = std::count(listed.out.begin(), listed.out.end(), '\n');
        EXPECT_EQ(lines, test.listed.size()) << listed.out;
        for (const char* name : test.listed)
            EXPECT_NE(listed.out.find(std::string("  ") + name + "\n"), std::string::npos) << listed.out;
    }
}

TEST_F(Kobc, AttrShowsAndChangesTheFourAttributes)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("FILE.TXT", "x");
    start_server();
    KobcRun shown = kobc({"attr", "A:FILE.TXT"});
    ASSERT_EQ(shown.status, 0) << describe(shown);
    EXPECT_EQ(shown.out.substr(0, 5), "----a");

    ASSERT_EQ(kobc({"attr", "A:FILE.TXT", "+r"}).status, 0);
    EXPECT_FALSE(has_write_bits(a.file("FILE.TXT")));
    KobcRun read_only = kobc({"attr", "A:FILE.TXT"});
    EXPECT_EQ(read_only.out.substr(0, 5), "-r--a") << read_only.out;

    ASSERT_EQ(kobc({"attr", "A:FILE.TXT", "-ra", "+h"}).status, 0);
    EXPECT_TRUE(has_write_bits(a.file("FILE.TXT")));
    KobcRun hidden = kobc({"attr", "A:FILE.TXT"});
    EXPECT_EQ(hidden.out.substr(0, 5), "--h--") << hidden.out;

    KobcRun bad = kobc({"attr", "A:FILE.TXT", "+x"});
    EXPECT_EQ(bad.status, 2) << describe(bad);
    EXPECT_NE(bad.err.find("no attribute 'x'"), std::string::npos) << bad.err;
}

TEST_F(Kobc, TouchSetsTheDateAndTimeOrNow)
{
    a.write("FILE.TXT", "x");
    start_server();
    ASSERT_EQ(kobc({"touch", "A:FILE.TXT", "1999-12-31T23:59:58"}).status, 0);
    struct stat status {};
    ASSERT_EQ(::stat(a.file("FILE.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, local_time(1999, 12, 31, 23, 59, 58));

    // Seconds go in steps of two; without a time, midnight.
    ASSERT_EQ(kobc({"touch", "A:FILE.TXT", "2024-02-29"}).status, 0);
    ASSERT_EQ(::stat(a.file("FILE.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, local_time(2024, 2, 29, 0, 0, 0));

    time_t before = std::time(nullptr);
    ASSERT_EQ(kobc({"touch", "A:FILE.TXT"}).status, 0);
    ASSERT_EQ(::stat(a.file("FILE.TXT").c_str(), &status), 0);
    EXPECT_GE(status.st_mtime, before - 2);
    EXPECT_LE(status.st_mtime, std::time(nullptr) + 2);

    for (const char* wrong : {"2023-02-29", "1979-12-31", "2024-13-01", "yesterday", "2024-01-01 25:00"}) {
        SCOPED_TRACE(wrong);
        KobcRun refused = kobc({"touch", "A:FILE.TXT", wrong});
        EXPECT_EQ(refused.status, 2) << describe(refused);
    }
}

// --- Delete, rename, free space, change directory ---------------------------------

TEST_F(Kobc, RmDeletesFilesAndSaysWhyItCannot)
{
    a.write("GONE.TXT", "x");
    a.write("KEEP.TXT", "x");
    a.make_dir("SUB");
    start_server();
    ASSERT_EQ(kobc({"rm", "A:GONE.TXT"}).status, 0);
    EXPECT_FALSE(a.exists("GONE.TXT"));

    ASSERT_EQ(kobc({"attr", "A:KEEP.TXT", "+r"}).status, 0);
    struct Case {
        const char* name;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"A:GONE.TXT", 1, "kobc: A:GONE.TXT: no such file on the drive"},
        {"A:KEEP.TXT", 1, "kobc: A:KEEP.TXT: is read-only"},
        {"A:SUB", 1, "kobc: A:SUB: is a directory"},
        {"A:*.TXT", 2, "'*'"},
        {"D:X.TXT", 2, "drives A:, B: and C: only"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        KobcRun run = kobc({"rm", test.name});
        EXPECT_EQ(run.status, test.status) << describe(run);
        EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(a.exists("KEEP.TXT"));
}

TEST_F(Kobc, MvRenamesWithinADrive)
{
    a.write("OLD.TXT", "contents");
    a.write("TAKEN.TXT", "other");
    start_server();
    KobcRun renamed = kobc({"mv", "A:OLD.TXT", "NEW.TXT"});
    ASSERT_EQ(renamed.status, 0) << describe(renamed);
    EXPECT_FALSE(a.exists("OLD.TXT"));
    EXPECT_EQ(a.read("NEW.TXT"), as_bytes("contents"));

    KobcRun taken = kobc({"mv", "A:NEW.TXT", "A:TAKEN.TXT"});
    EXPECT_EQ(taken.status, 1) << describe(taken);
    EXPECT_NE(taken.err.find("A:TAKEN.TXT: exists already"), std::string::npos) << taken.err;
    EXPECT_EQ(a.read("TAKEN.TXT"), as_bytes("other"));

    KobcRun missing = kobc({"mv", "A:OLD.TXT", "X.TXT"});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;

    KobcRun elsewhere = kobc({"mv", "A:NEW.TXT", "B:NEW.TXT"});
    EXPECT_EQ(elsewhere.status, 2) << describe(elsewhere);
    EXPECT_TRUE(a.exists("NEW.TXT"));
}

TEST_F(Kobc, DfShowsTheFreeSpaceOfADrive)
{
    SmallFileSystem small(512 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    small.dir().write("FILL.BIN", pattern_bytes(100 * 1024));
    start_server({.directories = {a.path(), small.dir().path(), c.path()}});
    KobcRun free_b = kobc({"df", "B:"});
    ASSERT_EQ(free_b.status, 0) << describe(free_b);
    ASSERT_EQ(free_b.out.rfind("B: ", 0), 0u) << free_b.out;
    unsigned long bytes = std::strtoul(free_b.out.c_str() + 3, nullptr, 10);
    EXPECT_GT(bytes, 300u * 1024) << free_b.out;
    EXPECT_LE(bytes, 412u * 1024) << free_b.out;
    EXPECT_NE(free_b.out.find(" bytes free\n"), std::string::npos) << free_b.out;

    KobcRun free_a = kobc({"df"});
    ASSERT_EQ(free_a.status, 0) << describe(free_a);
    EXPECT_EQ(free_a.out.rfind("A: ", 0), 0u) << free_a.out;
}

TEST_F(Kobc, CdSplitsPathsOnShiftJisCharactersNeverOnTrailBytes)
{
    // 表計算 is 95 5C 8C 76 8E 5A in Shift-JIS: its first trail byte is a backslash.
    const std::string sheets = "\xe8\xa1\xa8\xe8\xa8\x88\xe7\xae\x97";
    a.make_dir(sheets);
    a.write(sheets + "/IN.TXT", "in");
    a.make_dir(sheets + "/SUB");
    a.write(sheets + "/SUB/DEEP.TXT", "deep");
    start_server();
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        RunOptions options = {.environment = {{"LC_ALL", locale}}};
        KobcRun into = kobc({"cd", "A:" + sheets}, options);
        ASSERT_EQ(into.status, 0) << describe(into);
        EXPECT_EQ(kobc({"get", "A:IN.TXT", "-"}).out, "in");
        ASSERT_EQ(kobc({"cd", "A:.."}).status, 0);

        KobcRun deeper = kobc({"cd", "A:" + sheets + "\\SUB"}, options);
        ASSERT_EQ(deeper.status, 0) << describe(deeper);
        EXPECT_EQ(kobc({"get", "A:DEEP.TXT", "-"}).out, "deep");
        ASSERT_EQ(kobc({"cd", "A:\\"}).status, 0);
    }
}

TEST_F(Kobc, CdReadsTheDriveAgainFirst)
{
    start_server();
    a.make_dir("LATER"); // made on the host after the server listed the drive
    a.write("LATER/X.TXT", "x");
    KobcRun into = kobc({"cd", "A:LATER"});
    ASSERT_EQ(into.status, 0) << describe(into);
    EXPECT_EQ(kobc({"get", "A:X.TXT", "-"}).out, "x");
}

TEST_F(Kobc, CdPointsADriveAtAnotherDirectory)
{
    a.make_dir("SUB");
    a.write("SUB/INNER.TXT", "inside");
    a.write("TOP.TXT", "outside");
    start_server();
    ASSERT_EQ(kobc({"cd", "A:SUB"}).status, 0);
    KobcRun inside = kobc({"ls", "A:"});
    EXPECT_NE(inside.out.find("INNER.TXT"), std::string::npos) << inside.out;
    EXPECT_EQ(inside.out.find("TOP.TXT"), std::string::npos) << inside.out;
    EXPECT_EQ(kobc({"get", "A:INNER.TXT", "-"}).out, "inside");

    ASSERT_EQ(kobc({"cd", "A:.."}).status, 0);
    KobcRun outside = kobc({"ls", "A:"});
    EXPECT_NE(outside.out.find("TOP.TXT"), std::string::npos) << outside.out;

    KobcRun missing = kobc({"cd", "A:NOSUCH"});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_NE(missing.err.find("no such directory"), std::string::npos) << missing.err;
    KobcRun file = kobc({"cd", "A:TOP.TXT"});
    EXPECT_EQ(file.status, 1) << describe(file);
    EXPECT_NE(file.err.find("not a directory"), std::string::npos) << file.err;
    KobcRun spaces = kobc({"cd", "A:MY DIR"}); // goes as its alias, which names nothing here
    EXPECT_EQ(spaces.status, 1) << describe(spaces);
}

// --- Names ---------------------------------------------------------------------------

TEST_F(Kobc, PutRefusesANameThatIsNoDosName)
{
    start_server();
    scratch.write("a-long-name.txt", "x");
    KobcRun own_name = kobc({"put", "a-long-name.txt"});
    EXPECT_EQ(own_name.status, 2) << describe(own_name);
    EXPECT_NE(own_name.err.find("8.3"), std::string::npos) << own_name.err;
    EXPECT_NE(own_name.err.find("kobc put a-long-name.txt A:NAME.EXT"), std::string::npos) << own_name.err;
    for (const char* wrong : {"A:TWO.DOTS.TXT", "A:NAME.LONG", "A:.TXT", "A:SEMI;.TXT", "A:END."}) {
        SCOPED_TRACE(wrong);
        KobcRun refused = kobc({"put", "a-long-name.txt", wrong});
        EXPECT_EQ(refused.status, 2) << describe(refused);
    }
    EXPECT_TRUE(a.names().empty());
}

TEST_F(Kobc, JapaneseNamesShowInTheTerminalsCharacterSet)
{
    a.write("\xe6\x97\xa5\xe8\xa8\x98.txt", "diary"); // 日記.txt on the host
    start_server();
    RunOptions utf8 = {.environment = {{"LC_ALL", "C.UTF-8"}}};
    KobcRun listed = kobc({"ls"}, utf8);
    ASSERT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("  \xe6\x97\xa5\xe8\xa8\x98.TXT\n"), std::string::npos) << listed.out;
    KobcRun got = kobc({"get", "A:\xe6\x97\xa5\xe8\xa8\x98.TXT", "-"}, utf8);
    EXPECT_EQ(got.out, "diary") << describe(got);

    // The C locale counts as UTF-8, as the host's own names are: what ls
    // shows there can be given back as an argument.
    KobcRun plain = kobc({"ls"});
    EXPECT_NE(plain.out.find("  \xe6\x97\xa5\xe8\xa8\x98.TXT\n"), std::string::npos) << plain.out;
}

TEST_F(Kobc, NamesInTheCLocaleAreReadAsUtf8)
{
    start_server();
    scratch.write("prog.bas", "10 PRINT");
    KobcRun put = kobc({"put", "prog.bas", "A:\xe8\xa1\xa8.BAS"}); // 表.BAS; kobc runs in the C locale
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(a.names(), std::vector<std::string>{"\xe8\xa1\xa8.BAS"});
    EXPECT_EQ(kobc({"get", "A:\xe8\xa1\xa8.BAS", "-"}).out, "10 PRINT");
}

TEST_F(Kobc, AnArgumentNotValidInTheLocalesCharacterSetIsRefusedUnsent)
{
    a.write("OK.TXT", "ok");
    start_server();
    scratch.write("x", "x");
    struct Case {
        const char* locale;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"C", {"put", "x", "A:\xff.BAS"}},
        {"C", {"cd", "A:\x95\x5c"}}, // 表 in Shift-JIS is no UTF-8
        {"C", {"mv", "A:OK.TXT", "\xe8\xa1.TXT"}},
        {"C.UTF-8", {"rm", "A:\xe8\xa1.TXT"}}, // a character cut short
        {"C.UTF-8", {"ls", "A:\xff*"}},
        {"C.UTF-8", {"get", "A:\xc0\xaf.TXT", "-"}}, // an overlong "/"
    };
    size_t console_before = console_size();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        KobcRun run = kobc(test.arguments, {.environment = {{"LC_ALL", test.locale}}});
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_NE(run.err.find("not valid UTF-8 text"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(console_from(console_before), "") << "a request reached the server";
    EXPECT_EQ(a.names(), std::vector<std::string>{"OK.TXT"});
}

// --- A server in the middle of something else -------------------------------------------

// Another program on the line: it opens the server's pseudo-terminal and
// holds it open until it goes, as a terminal program would.
class LineWriter {
public:
    explicit LineWriter(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~LineWriter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Writes `data` and waits until the server `pid` has read it all.
    bool write(pid_t pid, const Bytes& data) const
    {
        long long before = bytes_read_by(pid);
        return fd_ >= 0 && ::write(fd_, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
               wait_until_read(pid, before, static_cast<long long>(data.size()));
    }

private:
    int fd_;
};

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A write block as a client sends it: length, data, checksum.
Bytes whole_block(const Bytes& data)
{
    return joined({bytes({static_cast<int>(data.size())}), data, bytes({block_checksum(data.data(), data.size())})});
}

// One line of ls for one name, to see that nothing about the entry changed.
std::string listed(const KobcRun& run, const std::string& name)
{
    size_t at = run.out.find("  " + name + "\n");
    if (at == std::string::npos)
        return "";
    size_t start = run.out.rfind('\n', at);
    return run.out.substr(start == std::string::npos ? 0 : start + 1, at + name.size() + 3 - (start + 1));
}

TEST_F(Kobc, AServerLeftInTheMiddleOfARequestIsBroughtBackAndNoFileChanges)
{
    const Bytes create_cut = joined({bytes({0x20, 0x00, 0x00, 0x20}), bytes("CUT     BIN")});
    const Bytes open_data = joined({bytes({0x21, 0x00, 0x00, 0x01}), bytes("DATA    TXT")});
    const Bytes write_head = bytes({0x24, 0x00});
    const Bytes acknowledged = pattern_bytes(10, 3);
    // A block whose data all came but not its checksum: the byte that comes
    // next is its checksum, and the data's sum is made to differ from FFh,
    // which every client that finds the start of a request sends first.
    Bytes unfinished = pattern_bytes(200, 4);
    if (block_checksum(unfinished.data(), unfinished.size()) == 0xFF)
        unfinished[0] ^= 1;

    struct Wedge {
        const char* what;
        Bytes sent;
        bool makes_cut = false; // CUT.BIN is made and must hold the acknowledged block alone
    };
    const Wedge wedges[] = {
        {"a NUL", bytes({0x00})},
        {"a stray X", bytes("X")},
        {"three stray bytes", bytes("abc")},
        // Completed with spaces and TXT it would empty DATA.TXT.
        {"a create cut inside its name", joined({bytes({0x20, 0x00, 0x00, 0x20}), bytes("DATA")})},
        {"a delete cut inside its name", joined({bytes({0x2E, 0x00}), bytes("KEEP")})},
        {"a rename cut inside its new name", joined({bytes({0x2D, 0x00}), bytes("KEEP    TXT"), bytes("GONE")})},
        {"an entry-information set waiting for its attribute", joined({bytes({0x2B, 0x00, 0x01}), bytes("KEEP    TXT")})},
        {"a change of directory waiting for the end of its path", joined({bytes({0x3F, 0x00}), bytes("NOWHERE")})},
        {"a find waiting for its pattern", bytes({0x2C, 0x00})},
        {"a put killed between blocks", joined({create_cut, write_head, whole_block(acknowledged)}), true},
        {"a put killed before a block's checksum",
         joined({create_cut, write_head, whole_block(acknowledged), bytes({200}), unfinished}), true},
        {"a get killed while a block waits for its answer", joined({open_data, bytes({0x23, 0x00, 0x00, 0x04, 0x00, 0x00})})},
        {"a read cut inside its length", joined({open_data, bytes({0x23, 0x00, 0x00, 0x04})})},
    };
    scratch.write("new.txt", "new contents");
    for (const Wedge& wedge : wedges) {
        SCOPED_TRACE(wedge.what);
        for (const std::string& name : a.names())
            std::filesystem::remove_all(a.file(name));
        a.write("KEEP.TXT", "keep");
        a.write("DATA.TXT", "data");
        timeval long_ago[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01: a date the fill would change
        ::utimes(a.file("KEEP.TXT").c_str(), long_ago);
        ASSERT_NO_FATAL_FAILURE(start_server());
        KobcRun before = kobc({"ls"});
        ASSERT_EQ(before.status, 0) << describe(before);

        {
            LineWriter other(line_path);
            ASSERT_TRUE(other.write(server->pid(), wedge.sent));
            KobcRun put = kobc({"put", "new.txt", "A:NEW.TXT"});
            ASSERT_EQ(put.status, 0) << describe(put) << "\nconsole: " << server->console();
        }
        EXPECT_EQ(a.read("NEW.TXT"), as_bytes("new contents"));
        EXPECT_EQ(a.read("KEEP.TXT"), as_bytes("keep"));
        EXPECT_EQ(a.read("DATA.TXT"), as_bytes("data"));
        std::vector<std::string> expected = {"DATA.TXT", "KEEP.TXT", "NEW.TXT"};
        if (wedge.makes_cut) {
            expected.insert(expected.begin(), "CUT.BIN");
            EXPECT_EQ(hex(a.read("CUT.BIN")), hex(acknowledged));
        }
        EXPECT_EQ(a.names(), expected);
        KobcRun after = kobc({"ls"}); // on drive A's own directory still
        EXPECT_EQ(listed(after, "KEEP.TXT"), listed(before, "KEEP.TXT")) << after.out;
        EXPECT_NE(listed(after, "NEW.TXT"), "") << after.out;
        EXPECT_EQ(server->stop(), 0);
    }
}

// --- Progress and stopping -------------------------------------------------------------

TEST_F(Kobc, ProgressShowsOnATerminalAndNotElsewhere)
{
    a.write("DATA.BIN", pattern_bytes(20000));
    start_server();
    KobcRun shown = kobc({"get", "A:DATA.BIN", "copy.bin"}, {.error_on_terminal = true});
    ASSERT_EQ(shown.status, 0) << describe(shown);
    EXPECT_NE(shown.err.find("get A:DATA.BIN  100%  20000/20000 bytes"), std::string::npos) << shown.err;

    KobcRun put = kobc({"put", "copy.bin", "A:BACK.BIN"}, {.error_on_terminal = true});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_NE(put.err.find("put A:BACK.BIN  100%  20000/20000 bytes"), std::string::npos) << put.err;

    KobcRun quiet = kobc({"--quiet", "get", "A:DATA.BIN", "copy.bin"}, {.error_on_terminal = true});
    ASSERT_EQ(quiet.status, 0) << describe(quiet);
    EXPECT_EQ(quiet.err.find("%"), std::string::npos) << quiet.err;
}

TEST_F(Kobc, AStopEndsATransferCleanlyAndTheServerServesOn)
{
    SKIP_WITHOUT_LINUX("a get's file without a name (O_TMPFILE), of which a stop keeps nothing");
    a.write("BIG.BIN", pattern_bytes(8 * 1024 * 1024));
    start_server();
    // SIGINT once the server has shown a few blocks going.
    auto stop_after_blocks = [&](size_t from) {
        return [this, from](pid_t pid) {
            if (console_from(from).find("....") == std::string::npos)
                return false;
            ::kill(pid, SIGINT);
            return true;
        };
    };
    KobcRun got = kobc({"get", "A:BIG.BIN", "big.bin"}, {.while_running = stop_after_blocks(console_size())});
    EXPECT_EQ(got.status, 130) << describe(got);
    EXPECT_NE(got.err.find("kobc: A:BIG.BIN: stopped; nothing was kept"), std::string::npos) << got.err;
    EXPECT_TRUE(scratch.names().empty()); // neither the file nor a part of it

    scratch.write("big.bin", pattern_bytes(8 * 1024 * 1024));
    KobcRun put = kobc({"put", "big.bin", "A:PART.BIN"}, {.while_running = stop_after_blocks(console_size())});
    EXPECT_EQ(put.status, 130) << describe(put);
    EXPECT_NE(put.err.find("stopped; nothing of it was kept on the drive"), std::string::npos) << put.err;
    EXPECT_EQ(a.names(), std::vector<std::string>{"BIG.BIN"}); // no part, under no name

    // Both requests were ended as the protocol ends them: the next one works.
    a.write("SMALL.TXT", "still here");
    KobcRun after = kobc({"get", "A:SMALL.TXT", "-"});
    EXPECT_EQ(after.out, "still here") << describe(after);
}

// --- Failures of the line ------------------------------------------------------------

// A TCP listener on 127.0.0.1 that the test controls: it accepts one client
// and hands it to `serve` on a thread of its own.
class TestListener {
public:
    explicit TestListener(std::function<void(int)> serve) : serve_(std::move(serve))
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 1) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            pollfd wait = {socket_, POLLIN, 0};
            if (::poll(&wait, 1, run_limit_ms) <= 0)
                return;
            int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            serve_(client);
            ::close(client);
        });
    }
    ~TestListener()
    {
        ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(socket_);
    }
    std::string line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

private:
    std::function<void(int)> serve_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// What a relay does with each run of bytes it passes: looks at it, changes
// it, or puts more bytes in front of it.
using Tap = std::function<void(bool from_server, Bytes& run)>;

// A tap that lets `damage(from_server, byte)` change single bytes.
Tap each_byte(std::function<void(bool, uint8_t&)> damage)
{
    return [damage](bool from_server, Bytes& run) {
        for (uint8_t& byte : run)
            damage(from_server, byte);
    };
}

// Passes bytes between a client and the server at `server_line`
// ("tcp:127.0.0.1:PORT"), through `tap`. Ends when either side closes.
void relay(int client, const std::string& server_line, const Tap& tap)
{
    size_t colon = server_line.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(server_line.substr(colon + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        return;
    }
    for (bool ended = false; !ended;) {
        pollfd waits[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(waits, 2, run_limit_ms) <= 0)
            break;
        for (int side = 0; side < 2 && !ended; ++side) {
            if (!(waits[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buffer[4096];
            ssize_t got = ::read(waits[side].fd, buffer, sizeof buffer);
            ended = got <= 0;
            if (ended)
                break;
            Bytes run(buffer, buffer + got);
            tap(side == 1, run);
            if (::send(waits[1 - side].fd, run.data(), run.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(run.size()))
                ended = true;
        }
    }
    ::close(server);
}

// Damages the second data byte of the first block of a read request. The
// client's read head (23h) comes before the server's answer to it: its echo,
// the count of the first block, then the data. kobc sends no other 23h on
// the way to a get.
struct ReadBlockDamage {
    int requests_to_damage;
    int damaged = 0;
    int server_bytes = -1; // since the client's read head; -1 when none is in hand

    void operator()(bool from_server, uint8_t& byte)
    {
        if (!from_server) {
            if (byte == 0x23 && damaged < requests_to_damage)
                server_bytes = 0;
            return;
        }
        if (server_bytes >= 0 && ++server_bytes == 4) { // echo, count, data, data
            byte ^= 0x40;
            ++damaged;
            server_bytes = -1;
        }
    }
};

TEST_F(Kobc, ADamagedReadBlockIsAskedForAgain)
{
    a.write("DATA.BIN", pattern_bytes(3000));
    start({.host_options = {"--line=tcp:0"}});
    std::string server_line = announced_line(*server);
    ReadBlockDamage once{1};
    TestListener listener([&](int client) {
        relay(client, server_line, each_byte([&](bool from_server, uint8_t& byte) { once(from_server, byte); }));
    });
    KobcRun got = run_kobc(scratch, {"--line=" + listener.line(), "get", "A:DATA.BIN", "copy.bin"});
    ASSERT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(once.damaged, 1);
    EXPECT_EQ(scratch.read("copy.bin"), pattern_bytes(3000));
    EXPECT_NE(server->console().find("x"), std::string::npos); // the server saw the refusal
}

TEST_F(Kobc, ALineThatKeepsDamagingBlocksIsReported)
{
    a.write("DATA.BIN", pattern_bytes(3000));
    start({.host_options = {"--line=tcp:0"}});
    std::string server_line = announced_line(*server);
    ReadBlockDamage always{1000};
    TestListener listener([&](int client) {
        relay(client, server_line, each_byte([&](bool from_server, uint8_t& byte) { always(from_server, byte); }));
    });
    KobcRun got = run_kobc(scratch, {"--line=" + listener.line(), "get", "A:DATA.BIN", "copy.bin"});
    EXPECT_EQ(got.status, 3) << describe(got);
    EXPECT_NE(got.err.find("kobc: A:DATA.BIN: blocks kept arriving with bad checksums"), std::string::npos)
        << got.err;
    EXPECT_EQ(always.damaged, 3);
    EXPECT_TRUE(scratch.names().empty());
}

TEST_F(Kobc, ADamagedWriteBlockIsSentAgain)
{
    start({.host_options = {"--line=tcp:0"}});
    std::string server_line = announced_line(*server);
    // The client's write request is 24h and the handle; after the server's
    // echo the client sends a length and data: damage the first data byte once.
    int after_head = -1;
    bool done = false;
    TestListener listener([&](int client) {
        relay(client, server_line, each_byte([&](bool from_server, uint8_t& byte) {
            if (from_server || done)
                return;
            if (byte == 0x24 && after_head < 0) {
                after_head = 0;
                return;
            }
            if (after_head >= 0 && ++after_head == 3) { // head's handle, length, then data
                byte ^= 0x01;
                done = true;
            }
        }));
    });
    scratch.write("data.bin", pattern_bytes(1000));
    KobcRun put = run_kobc(scratch, {"--line=" + listener.line(), "put", "data.bin", "A:DATA.BIN"});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_TRUE(done);
    EXPECT_EQ(a.read("DATA.BIN"), pattern_bytes(1000));
}

// The sockets a process holds.
size_t sockets_of(pid_t pid)
{
    std::vector<std::string> descriptors = process_use(pid).descriptors;
    return static_cast<size_t>(std::count_if(descriptors.begin(), descriptors.end(), [](const std::string& entry) {
        return entry.find(" -> socket:") != std::string::npos;
    }));
}

// A server that listens on TCP, and a way to know that a client it served
// has gone from it (its socket of the client is closed), so that the next
// one is not taken for a second client at once.
class KobcOverTcp : public Kobc {
protected:
    std::string server_line; // tcp:127.0.0.1:PORT
    size_t sockets_alone = 0;

    void start_listening()
    {
        start({.host_options = {"--line=tcp:0"}});
        if (HasFatalFailure())
            return;
        server_line = announced_line(*server);
        ASSERT_EQ(server_line.rfind("tcp:", 0), 0u) << server->console();
        sockets_alone = sockets_of(server->pid());
    }

    void wait_until_client_gone()
    {
        ASSERT_TRUE(test_support::wait_until(run_limit_ms, [&] { return sockets_of(server->pid()) == sockets_alone; }))
            << "the server still holds a client";
    }

    // What a kobc run sent and received through a relay, counted before
    // `tap` (when given) changes anything.
    struct Traffic {
        KobcRun run;
        size_t sent = 0;
        size_t received = 0;
    };
    Traffic through_relay(const std::vector<std::string>& arguments, const Tap& tap = {})
    {
        Traffic traffic;
        {
            TestListener listener([&](int client) {
                relay(client, server_line, [&](bool from_server, Bytes& run) {
                    (from_server ? traffic.received : traffic.sent) += run.size();
                    if (tap)
                        tap(from_server, run);
                });
            });
            std::vector<std::string> all = {"--line=" + listener.line()};
            all.insert(all.end(), arguments.begin(), arguments.end());
            traffic.run = run_kobc(scratch, all);
        } // the relay ends with kobc: the server sees its client go
        return traffic;
    }
};

TEST_F(KobcOverTcp, AStrayByteFromAClientThatLeftIsNoWedge)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    {
        // printf X | socat - TCP:127.0.0.1:PORT
        TcpClient stray(server_line.substr(4));
        ASSERT_TRUE(stray.connected());
        long long before = bytes_read_by(server->pid());
        ASSERT_EQ(send_bytes(stray.line(), bytes("X")), ClientError::none);
        ASSERT_TRUE(wait_until_read(server->pid(), before, 1));
    }
    ASSERT_NO_FATAL_FAILURE(wait_until_client_gone());
    scratch.write("new.txt", "new contents");
    KobcRun put = run_kobc(scratch, {"--line=" + server_line, "put", "new.txt", "A:NEW.TXT"});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(a.read("NEW.TXT"), as_bytes("new contents"));
    EXPECT_EQ(a.names(), std::vector<std::string>{"NEW.TXT"});
}

TEST_F(KobcOverTcp, AKobcKilledInTheMiddleOfAPutLeavesTheServerReady)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    Bytes big = pattern_bytes(4 * 1024 * 1024, 9);
    scratch.write("big.bin", big);
    size_t from = console_size();
    KobcRun killed = run_kobc(scratch, {"--line=" + server_line, "put", "big.bin", "A:PART.BIN"},
                              {.while_running = [&](pid_t kobc) {
                                  if (console_from(from).find("....") == std::string::npos)
                                      return false;
                                  ::kill(kobc, SIGKILL);
                                  return true;
                              }});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    ASSERT_NO_FATAL_FAILURE(wait_until_client_gone());

    scratch.write("new.txt", "new contents");
    KobcRun put = run_kobc(scratch, {"--line=" + server_line, "put", "new.txt", "A:NEW.TXT"});
    ASSERT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(a.read("NEW.TXT"), as_bytes("new contents"));
    // Whole blocks of the killed put, and nothing of the next client's.
    Bytes part = a.read("PART.BIN");
    EXPECT_EQ(part.size() % BlockFormat::write_block_limit, 0u) << part.size();
    EXPECT_LT(part.size(), big.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin())) << "PART.BIN is no start of big.bin";
}

TEST_F(KobcOverTcp, TheCheckCostsLittleAndATimeoutLeavesTheServerAtTheStartOfARequest)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    // df itself is 2 bytes out and 5 back; the rest is the check, which on
    // a clean line must fit in 20 ms at 19,200 bit/s: 38 bytes.
    Traffic clean = through_relay({"df"});
    ASSERT_EQ(clean.run.status, 0) << describe(clean.run);
    EXPECT_LE(clean.sent - 2 + clean.received - 5, 38u) << clean.sent << " out, " << clean.received << " back";
    ASSERT_NO_FATAL_FAILURE(wait_until_client_gone());

    // A NUL slips in once the check is answered: the server takes it as the
    // start of a head, df's bytes go astray and its answer never comes.
    bool answered = false, slipped = false;
    Traffic stuck = through_relay({"--timeout=0.5", "df"}, [&](bool from_server, Bytes& run) {
        if (from_server) {
            answered = true;
        } else if (answered && !slipped) {
            run.insert(run.begin(), 0x00);
            slipped = true;
        }
    });
    EXPECT_TRUE(slipped);
    EXPECT_EQ(stuck.run.status, 3) << describe(stuck.run);
    EXPECT_NE(stuck.run.err.find("no answer from the server"), std::string::npos) << stuck.run.err;
    ASSERT_NO_FATAL_FAILURE(wait_until_client_gone());

    // The next run finds the server where a clean line has it: its check
    // costs no byte more.
    Traffic after = through_relay({"df"});
    ASSERT_EQ(after.run.status, 0) << describe(after.run);
    EXPECT_EQ(after.sent, clean.sent);
    EXPECT_EQ(after.received, clean.received) << "the timed-out kobc left the server in the middle of a request";
}

TEST_F(Kobc, NoAnswerIsATimeout)
{
    // A pseudo-terminal that nobody serves.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    std::string path = ::ptsname(master);
    KobcRun run = run_kobc(scratch, {"--line=" + path, "--timeout=0.2", "ls"});
    ::close(master);
    EXPECT_EQ(run.status, 3) << describe(run);
    EXPECT_NE(run.err.find("no answer from the server on " + path + " within 0.2 s"), std::string::npos) << run.err;
}

TEST_F(Kobc, ALineThatGoesAwayIsReported)
{
    // A listener that answers the check before the first request as a
    // server at the start of a request does, then takes the first bytes of
    // the request and hangs up.
    TestListener listener([](int client) {
        Bytes check;
        kob_client::ClientLine peer{client, run_limit_ms};
        if (receive_bytes(peer, 10, check) != ClientError::none)
            return;
        const Bytes free_space_answer = {0x2F, 0x2F, 0x00, 0x10, 0x00};
        if (send_bytes(peer, free_space_answer) != ClientError::none)
            return;
        Bytes head;
        (void)receive_bytes(peer, 2, head); // then the line goes
    });
    KobcRun run = run_kobc(scratch, {"--line=" + listener.line(), "df"});
    EXPECT_EQ(run.status, 3) << describe(run);
    EXPECT_NE(run.err.find("the line " + listener.line() + " went away"), std::string::npos) << run.err;
}

TEST_F(Kobc, TheServerEndingMidTransferIsReported)
{
    a.write("BIG.BIN", pattern_bytes(8 * 1024 * 1024));
    start_server();
    size_t from = console_size();
    KobcRun got = kobc({"get", "A:BIG.BIN", "big.bin"}, {.while_running = [&](pid_t) {
                                                         if (console_from(from).find("....") == std::string::npos)
                                                             return false;
                                                         ::kill(server->pid(), SIGKILL);
                                                         return true;
                                                     }});
    EXPECT_EQ(got.status, 3) << describe(got);
    EXPECT_NE(got.err.find("went away"), std::string::npos) << got.err;
    EXPECT_TRUE(scratch.names().empty());
    EXPECT_EQ(server->wait_for_exit(), 128 + SIGKILL);
    server.reset(); // it was ended on purpose
}

TEST_F(Kobc, ABadCommandLineIsStatusTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"ls"}, "name the line with --line"},
        {{"--line=tcp:1", "frobnicate"}, "unknown command frobnicate"},
        {{"--line=tcp:1", "--speed=fast", "ls"}, "--speed=fast: the server's speeds are 75,"},
        {{"--line=tcp:1", "--speed=1234", "ls"}, "--speed=1234: the server's speeds are"},
        {{"--line=tcp:1", "--flow=xon", "ls"}, "--flow=xon: the flow control is rts or none"},
        {{"--line=tcp:1", "--timeout=0", "ls"}, "--timeout=0: the timeout is in seconds"},
        {{"--line=tcp:1", "--bogus", "ls"}, "unknown option --bogus"},
        {{"--line=tcp:1", "get"}, "usage: kobc get"},
        {{"--line=tcp:1", "mv", "A:X"}, "usage: kobc mv"},
        {{"--line=tcp:1"}, "usage: kobc --line=LINE"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        KobcRun run = run_kobc(scratch, test.arguments);
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
    }
    KobcRun help = run_kobc(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("commands:"), std::string::npos) << help.out;
}

TEST_F(Kobc, ALineThatCannotBeOpenedIsStatusThree)
{
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"/nonexistent/tty", "kobc: cannot open the line /nonexistent/tty: No such file or directory\n"},
        {"/dev/null", "kobc: cannot open the line /dev/null: not a terminal"},
        {"tcp:127.0.0.1:1", "kobc: cannot open the line tcp:127.0.0.1:1: connect 127.0.0.1:1: "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        KobcRun run = run_kobc(scratch, {std::string("--line=") + test.line, "ls"});
        EXPECT_EQ(run.status, 3) << describe(run);
        EXPECT_EQ(run.err.rfind(test.message, 0), 0u) << run.err;
    }
}

// kobc reads --line as the server does: a port beyond 65535 is no port,
// and the server's own forms for making a line name none for kobc. Such a
// line is a bad command line, refused before anything is opened.
TEST_F(Kobc, LineFormsTheServerRefusesOrKeepsForItselfAreABadCommandLine)
{
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"tcp:65536", "port 65536 is beyond 65535, the highest; a TCP line is tcp:HOST:PORT or tcp:PORT"},
        {"tcp:70000", "port 70000 is beyond 65535, the highest; a TCP line is tcp:HOST:PORT or tcp:PORT"},
        {"tcp:127.0.0.1:99999", "port 99999 is beyond 65535, the highest; a TCP line is tcp:HOST:PORT or tcp:PORT"},
        {"tcp::5000", "no host before the port; a TCP line is tcp:HOST:PORT or tcp:PORT"},
        {"connect:127.0.0.1:5000", "a TCP line is tcp:HOST:PORT or tcp:PORT"},
        {"pty", "kobc takes the path that kob --line=pty shows (a file called pty is ./pty)"},
        {"pty:/tmp/kob-line", "kobc takes the link itself: --line=/tmp/kob-line"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        KobcRun run = run_kobc(scratch, {std::string("--line=") + test.line, "ls"});
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_EQ(run.err, std::string("kobc: --line=") + test.line + ": " + test.reason + "\n");
    }
}

// --- What kobc says ------------------------------------------------------------

// The first line kobc wrote on standard error, without "kobc: ".
std::string first_message(const KobcRun& run)
{
    std::string line = run.err.substr(0, run.err.find('\n'));
    return line.rfind("kobc: ", 0) == 0 ? line.substr(6) : line;
}

struct Said {
    std::vector<std::string> arguments;
    int status;
    const char* message; // the start of the first line after "kobc: "; empty: no message at all
};

void expect_said(const Said& said, const KobcRun& run)
{
    EXPECT_EQ(run.status, said.status) << describe(run);
    if (*said.message == '\0')
        EXPECT_EQ(run.err, "") << describe(run);
    else
        EXPECT_EQ(first_message(run).rfind(said.message, 0), 0u) << describe(run);
}

// Mistakes and refusals, each with the status and the words it must give,
// against a server whose drive B: is read-only. Between them drive A:
// stays at its root and nothing of B: changes.
TEST_F(Kobc, EachMistakeAndRefusalSaysWhatHappened)
{
    a.write("X.TXT", "x");
    a.make_dir("SUB");
    b.write("KEEP.TXT", "keep");
    start_server({.host_options = {"--read-only=BC"}});
    scratch.write("local.txt", "local");
    const std::string read_only = "drive B: is read-only (the server serves it with --read-only)";
    const Said cases[] = {
        {{"ls", "A:NOSUCH.TXT"}, 1, "A:NOSUCH.TXT: no entry on the drive matches"},
        {{"ls", "A:*.BAS"}, 1, "A:*.BAS: no entry on the drive matches"},
        {{"ls", "C:"}, 0, "the directory of drive C: is empty"},
        {{"get", "A:NOSUCH.TXT"}, 1, "A:NOSUCH.TXT: no such file on the drive"},
        {{"rm", "A:NOSUCH.TXT"}, 1, "A:NOSUCH.TXT: no such file on the drive"},
        {{"put", "local.txt", "B:NEW.TXT"}, 1, "B:NEW.TXT: drive B: is read-only"},
        {{"put", "local.txt", "B:KEEP.TXT"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        // An empty drive has nothing to ask by: the message says it may be.
        {{"put", "local.txt", "C:NEW.TXT"}, 1, "C:NEW.TXT: the server refused to create it"},
        {{"attr", "B:KEEP.TXT", "+h"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        {{"attr", "B:KEEP.TXT", "+r"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        {{"rm", "B:KEEP.TXT"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        {{"mv", "B:KEEP.TXT", "OTHER.TXT"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        {{"touch", "B:KEEP.TXT", "2001-02-03"}, 1, "B:KEEP.TXT: drive B: is read-only"},
        {{"cd", "A:.."}, 1, "A:..: the drive is at its root: there is nothing above it"},
        {{"cd", "A:SUB\\..\\.."}, 1, "A:SUB\\..\\..: the drive is at its root: there is nothing above it"},
        {{"cd", "A:NOSUCH"}, 1, "A:NOSUCH: no such directory on the drive"},
        {{"cd", "A:X.TXT"}, 1, "A:X.TXT: not a directory"},
        // Changes that name where the drive is: done, though nothing moves.
        {{"cd", "A:."}, 0, ""},
        {{"cd", "A:\\"}, 0, ""},
        {{"cd", "A:SUB\\.."}, 0, ""},
        // Options anywhere, "--" ends them, attr's changes stay its own.
        {{"df", "--quiet"}, 0, ""},
        {{"ls", "A:X.TXT", "-q", "--timeout=5"}, 0, ""},
        {{"attr", "-r", "A:X.TXT"}, 0, ""},
        {{"attr", "A:X.TXT", "-ra", "+a"}, 0, ""},
        {{"ls", "--", "--quiet"}, 1, "A:--quiet: no entry on the drive matches"},
        {{"df", "--bogus"}, 2, "unknown option --bogus"},
        {{"ls", "--speed=1234"}, 2, "--speed=1234: the server's speeds are 75, 150,"},
        {{"ls", "--speed=115200"}, 2, "--speed=115200: the server's speeds are"},
    };
    for (const Said& said : cases) {
        SCOPED_TRACE(testing::PrintToString(said.arguments));
        expect_said(said, kobc(said.arguments));
        // Still at A:'s root, which lists X.TXT and no "..".
        KobcRun root = kobc({"ls"});
        EXPECT_NE(root.out.find("  X.TXT\n"), std::string::npos) << describe(root);
        EXPECT_EQ(root.out.find("  ..\n"), std::string::npos) << describe(root);
    }
    EXPECT_EQ(b.names(), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_TRUE(c.names().empty());
    // GNU order also where POSIXLY_CORRECT would stop at the command.
    expect_said({{"df", "--quiet"}, 0, ""}, kobc({"df", "--quiet"}, {.environment = {{"POSIXLY_CORRECT", "1"}}}));
    EXPECT_EQ(b.read("KEEP.TXT"), as_bytes("keep"));
    EXPECT_TRUE(has_write_bits(b.file("KEEP.TXT")));

    // A change of directory that happens is done, and the way back too.
    expect_said({{"cd", "A:SUB"}, 0, ""}, kobc({"cd", "A:SUB"}));
    expect_said({{"cd", "A:.."}, 0, ""}, kobc({"cd", "A:.."}));
    expect_said({{"cd", "A:SUB"}, 0, ""}, kobc({"cd", "A:SUB"}));
    expect_said({{"cd", "A:\\"}, 0, ""}, kobc({"cd", "A:\\"}));
}

// Drives given as host folders, not mounted: the root of their DOS drive
// lies outside what the server serves.
TEST_F(Kobc, AChangeOfDirectoryOutsideTheServedFoldersIsRefused)
{
    a.write("X.TXT", "x");
    start_server({.mount_directories = false});
    const Said cases[] = {
        {{"cd", "A:\\"}, 1, "A:\\: the drive's root is out of the server's reach"},
        {{"cd", "A:.."}, 1, "A:..: the server lets the client no higher"},
        {{"cd", "A:..\\.."}, 1, "A:..\\..: the server lets the client no higher"},
    };
    for (const Said& said : cases) {
        SCOPED_TRACE(said.arguments.back());
        expect_said(said, kobc(said.arguments));
        KobcRun listed = kobc({"ls", "A:X.TXT"});
        EXPECT_EQ(listed.status, 0) << describe(listed);
    }
}

TEST_F(KobcOverTcp, AClientRefusedWhileAnotherIsServedLearnsWhy)
{
    ASSERT_NO_FATAL_FAILURE(start_listening());
    {
        TcpClient first(server_line.substr(4));
        ASSERT_TRUE(first.connected());
        ASSERT_TRUE(test_support::wait_until(run_limit_ms, [&] { return server->errors().find("connected") != std::string::npos; }));
        for (const char* command : {"ls", "df", "get"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> arguments = {"--line=" + server_line, command};
            if (std::string(command) == "get")
                arguments.push_back("A:X.TXT");
            KobcRun refused = run_kobc(scratch, arguments);
            EXPECT_EQ(refused.status, 3) << describe(refused);
            EXPECT_NE(refused.err.find("the server refused the connection: it serves another client"),
                      std::string::npos)
                << refused.err;
        }
    }
    ASSERT_NO_FATAL_FAILURE(wait_until_client_gone());
    KobcRun served = run_kobc(scratch, {"--line=" + server_line, "df"});
    EXPECT_EQ(served.status, 0) << describe(served);
}

// Every way the server is ended keeps what the put wrote, and kobc's count
// of it is what the drive's file holds.
TEST_F(Kobc, TheServerQuittingInTheMiddleOfAPutIsSaidSoAndTheFileHoldsWhatKobcSays)
{
    SKIP_WITHOUT_LINUX("telling a pseudo-terminal's clients apart (inotify on the slave's path)");
    struct Ending {
        const char* what;
        std::function<void(const Server&)> end;
    };
    const Ending endings[] = {
        {"q", [](const Server& s) { s.type("q"); }},
        {"Ctrl-C", [](const Server& s) { s.type("\x03"); }},
        {"SIGTERM", [](const Server& s) { ::kill(s.pid(), SIGTERM); }},
        {"SIGHUP", [](const Server& s) { ::kill(s.pid(), SIGHUP); }},
    };
    Bytes source = pattern_bytes(8 * 1024 * 1024);
    scratch.write("big.bin", source);
    for (const Ending& ending : endings) {
        for (const std::string& name : a.names())
            ::unlink(a.file(name).c_str());
        start_server();
        size_t from = console_size();
        KobcRun put = kobc({"put", "big.bin", "A:BIG.BIN"}, {.while_running = [&](pid_t) {
                               if (console_from(from).find("....") == std::string::npos)
                                   return false;
                               ending.end(*server);
                               return true;
                           }});
        EXPECT_EQ(put.status, 3) << ending.what << ": " << describe(put);
        EXPECT_EQ(first_message(put).rfind("A:BIG.BIN: the server quit in the middle of the request", 0), 0u)
            << ending.what << ": " << describe(put);
        EXPECT_EQ(server->wait_for_exit(), 0) << ending.what;
        server.reset(); // it quit on purpose
        // The new file's part stays under its temporary name, which the
        // message gives, and holds the start of the source; nothing is
        // under the file's own name. The server quit before kobc could
        // ask its length, so none is claimed.
        std::smatch said;
        std::string errors = put.err;
        ASSERT_TRUE(std::regex_search(errors, said,
                                      std::regex("; the drive holds a part of it as A:(~\\w{7}\\.~~~), which the "
                                                 "next put of A:BIG\\.BIN removes")))
            << ending.what << ": " << put.err;
        EXPECT_FALSE(a.exists("BIG.BIN")) << ending.what;
        EXPECT_EQ(a.names(), std::vector<std::string>{said[1].str()}) << ending.what;
        Bytes on_disk = a.read(said[1].str());
        EXPECT_LE(on_disk.size(), source.size()) << ending.what;
        EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), source.begin())) << ending.what;
    }
}

TEST_F(Kobc, AGetKilledLeavesNothingInTheFolder)
{
    SKIP_WITHOUT_LINUX("a file without a name until the get is whole (O_TMPFILE), of which SIGKILL leaves nothing");
    a.write("BIG.BIN", pattern_bytes(8 * 1024 * 1024));
    start_server();
    size_t from = console_size();
    KobcRun killed = kobc({"get", "A:BIG.BIN", "big.bin"}, {.while_running = [&](pid_t kobc) {
                              if (console_from(from).find("....") == std::string::npos)
                                  return false;
                              ::kill(kobc, SIGKILL);
                              return true;
                          }});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    // Nothing but what run_kobc keeps there of its own.
    std::vector<std::string> left = scratch.names();
    std::erase_if(left, [](const std::string& name) { return name.rfind(".kobc-out", 0) == 0 || name.rfind(".kobc-err", 0) == 0; });
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    // The server is brought back from the cut read by the next kobc.
    a.write("SMALL.TXT", "small");
    KobcRun got = kobc({"get", "A:SMALL.TXT", "small.txt"});
    ASSERT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(scratch.read("small.txt"), as_bytes("small"));
}

// A server of the test's own, which lists one entry whose name holds the
// bytes it is given: what a terminal would obey is shown escaped.
TEST_F(Kobc, ControlBytesInNamesFromTheServerAreShownEscaped)
{
    struct NameCase {
        Bytes name; // 11 bytes, packed
        const char* shown;
    };
    const NameCase cases[] = {
        {bytes({0x1B, '[', '2', 'J', 'X', ' ', ' ', ' ', 'T', 'X', 'T'}), "\\x1b[2JX.TXT"},
        {bytes({'B', 'E', 'L', 0x07, 0x7F, ' ', ' ', ' ', ' ', ' ', ' '}), "BEL\\x07\\x7f"},
        {bytes({'A', 0x0D, 0x0A, 'B', ' ', ' ', ' ', ' ', 'C', 0x08, ' '}), "A\\x0d\\x0aB.C\\x08"},
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.shown);
        TestListener listener([&](int client) {
            kob_client::ClientLine peer{client, run_limit_ms};
            Bytes in;
            auto answer = [&](size_t take, const Bytes& out) {
                in.clear();
                return receive_bytes(peer, take, in) == ClientError::none && send_bytes(peer, out) == ClientError::none;
            };
            // The check; then each request's head is echoed, and its
            // body read after: the re-read of the drive, a find that finds
            // the entry and one that finds no more, the entry's information.
            Bytes found = {0x2C, 0x00, 0x00};
            found.insert(found.end(), test.name.begin(), test.name.end());
            Bytes info = {0x2B, 0x20, 0x00, 0x00, 0x21, 0x00, 0x05, 0x00, 0x00};
            (void)(answer(10, {0x2F, 0x2F, 0x00, 0x10, 0x00}) && answer(2, {0x3F}) && answer(1, {0x3F}) &&
                   answer(2, {0x2C}) && answer(14, found) && answer(2, {0x2C}) && answer(14, {0x02}) &&
                   answer(2, {0x2B}) && answer(12, info));
        });
        KobcRun listed = run_kobc(scratch, {"--line=" + listener.line(), "ls"});
        EXPECT_EQ(listed.status, 0) << describe(listed);
        EXPECT_NE(listed.out.find(std::string("  ") + test.shown + "\n"), std::string::npos) << listed.out;
        for (char c : listed.out)
            EXPECT_TRUE(c == '\n' || static_cast<uint8_t>(c) >= 0x20) << describe(listed);
    }
}

} // namespace
} // namespace e2e

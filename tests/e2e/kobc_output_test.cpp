// What get, put and mirror print, against the real server: one line per
// file moved and a total, the same whatever the flags (-q none; -v the
// same lines after rsync's change letters; the dry run the same lines
// after "would", with its own total), and -p keeping dates both ways.

#include "support/host_backends.h"
#include "e2e/fixture.h"
#include "e2e/kobc_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace e2e {
namespace {

namespace fs = std::filesystem;

time_t modified(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

void set_modified(const std::string& path, time_t when)
{
    timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class KobcOutput : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void start_server()
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
        ServerOptions options;
        options.host_options.push_back("--line=pty");
        start(std::move(options));
        if (HasFatalFailure())
            return;
        line_path = line_shown_by(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    KobcRun kobc(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments);
    }

    // The drive and the host as every case of the table starts from.
    void lay_out()
    {
        a.write("X.BAS", "xx");
        a.make_dir("GAMES");
        a.write("GAMES/G.BAS", "ggg");
        scratch.write("src.bas", "abcd");
        scratch.make_dir("tree");
        scratch.write("tree/T.BAS", "tt");
    }
};

// One command of the table: what it prints without flags, and what it
// writes, removed before each run so that every run copies the same.
struct OutputCase {
    const char* title;
    std::vector<std::string> command;
    std::vector<std::string> lines; // each file's line, without letters
    const char* letters;            // what -v puts before each of them
    const char* total;
    std::vector<std::string> made;  // "A:..." on the drive, else in kobc's directory
    bool n_is_dry_run = false;      // mirror's -n: the dry run's lines, below
};

const OutputCase output_cases[] = {
    {"get", {"get", "A:X.BAS", "out.bas"}, {"get A:X.BAS -> out.bas  2 bytes"}, ">f+++++++", "1 file, 2 bytes",
     {"out.bas"}},
    {"put", {"put", "src.bas", "A:SRC.BAS"}, {"put src.bas -> A:SRC.BAS  4 bytes"}, "<f+++++++", "1 file, 4 bytes",
     {"A:SRC.BAS"}},
    {"put to a drive", {"put", "src.bas", "A:"}, {"put src.bas -> A:SRC.BAS  4 bytes"}, "<f+++++++",
     "1 file, 4 bytes", {"A:SRC.BAS"}},
    {"get -r", {"get", "-r", "A:GAMES", "games"}, {"get A:GAMES\\G.BAS -> games/G.BAS  3 bytes"}, ">f+++++++",
     "1 file, 3 bytes", {"games"}},
    {"put -r", {"put", "-r", "tree", "A:GAMES"}, {"put tree/T.BAS -> A:GAMES\\T.BAS  2 bytes"}, "<f+++++++",
     "1 file, 2 bytes", {"A:GAMES/T.BAS"}},
    {"mirror", {"mirror", "A:", "backup"},
     {"get A:GAMES\\G.BAS -> backup/GAMES/G.BAS  3 bytes", "get A:X.BAS -> backup/X.BAS  2 bytes"}, ">f+++++++",
     "2 files, 5 bytes", {"backup"}, true},
    {"mirror -n", {"mirror", "-n", "A:", "backup"},
     {"would get A:GAMES\\G.BAS -> backup/GAMES/G.BAS  3 bytes  (backup/GAMES/G.BAS is missing)",
      "would get A:X.BAS -> backup/X.BAS  2 bytes  (backup/X.BAS is missing)"},
     ">f+++++++", "would copy 2 files, 5 bytes, and delete 0; nothing was done", {"backup"}, true},
};

// mirror's lines with -n, its dry run.
const OutputCase& dry_run_case() { return output_cases[6]; }

std::string expected_output(const OutputCase& c, const std::string& flag)
{
    if (flag == "-q")
        return "";
    const OutputCase& shown = flag == "-n" && c.n_is_dry_run ? dry_run_case() : c;
    std::string text;
    for (const std::string& line : shown.lines)
        text += (flag == "-v" ? std::string(shown.letters) + " " : "") + line + "\n";
    return text + shown.total + "\n";
}

class OutputCases : public KobcOutput, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputCases, PrintALinePerFileAndATotalWhateverTheFlags)
{
    const OutputCase& c = GetParam();
    lay_out();
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const std::string flag : {"", "-q", "-v", "-n", "-t"}) {
        SCOPED_TRACE("flag " + flag);
        for (const std::string& made : c.made) {
            std::error_code ignored;
            fs::remove_all(made.rfind("A:", 0) == 0 ? a.file(made.substr(2)) : scratch.file(made), ignored);
        }
        std::vector<std::string> command = c.command;
        if (!flag.empty())
            command.insert(command.begin() + 1, flag);
        KobcRun run = kobc(command);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out, expected_output(c, flag)) << describe(run);
        EXPECT_EQ(run.err, "") << describe(run); // no request listed, no warning
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputCases, testing::ValuesIn(output_cases),
                         [](const testing::TestParamInfo<OutputCase>& info) { return test_name(info.param.title); });

// A file that fails is no line; the total counts it, with one file named
// as with several, and a get to standard output says it all on standard
// error.
TEST_F(KobcOutput, AFailureIsCountedAndAFileToStandardOutputLeavesItClean)
{
    lay_out();
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "A:NOPE.BAS", "out.bas"}, {"get", "-t", "A:NOPE.BAS", "out.bas"},
          {"get", "-v", "A:NOPE.BAS", "out.bas"}}) {
        KobcRun run = kobc(command);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.out, "0 files, 0 bytes, 1 failed\n") << describe(run);
    }
    KobcRun missing = kobc({"put", "missing.bas", "A:"});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_EQ(missing.out, "") << describe(missing);
    KobcRun to_stdout = kobc({"get", "-v", "A:X.BAS", "-"});
    EXPECT_EQ(to_stdout.status, 0) << describe(to_stdout);
    EXPECT_EQ(to_stdout.out, "xx");
    EXPECT_EQ(to_stdout.err, ">f+++++++ get A:X.BAS -> -  2 bytes\n1 file, 2 bytes\n");
    // -vv lists the requests as well.
    KobcRun requests = kobc({"get", "-vv", "A:X.BAS", "out.bas"});
    EXPECT_NE(requests.err.find("kobc: > open A:X.BAS\n"), std::string::npos) << describe(requests);
    EXPECT_NE(requests.out.find(">f+++++++ get A:X.BAS -> out.bas  2 bytes\n"), std::string::npos)
        << describe(requests);
}

// The letters say what differs: the size, the date (t kept from the
// source, T the time of the copy), the attributes a put drops, the
// contents --checksum found different.
TEST_F(KobcOutput, VerboseLettersSayWhatChanges)
{
    SKIP_WITHOUT_LINUX("the DOS attributes, kept as extended attributes (user.DOSATTRIB)");
    a.write("X.BAS", "xx");
    set_modified(a.file("X.BAS"), 1600000000);
    scratch.write("x.bas", "old");
    set_modified(scratch.file("x.bas"), 1500000000);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    struct Step {
        std::vector<std::string> command;
        const char* line;
    };
    const Step steps[] = {
        {{"get", "-v", "A:X.BAS", "x.bas"}, ">f.sT.... get A:X.BAS -> x.bas  2 bytes"},
        {{"get", "-v", "-p", "A:X.BAS", "x.bas"}, ">f..t.... get A:X.BAS -> x.bas  2 bytes"},
        {{"get", "-v", "--preserve", "A:X.BAS", "x.bas"}, ">f....... get A:X.BAS -> x.bas  2 bytes"},
        {{"attr", "A:X.BAS", "+h"}, nullptr},
        {{"put", "-v", "-p", "x.bas", "A:X.BAS"}, "<f...p... put x.bas -> A:X.BAS  2 bytes"},
        {{"put", "-v", "x.bas", "A:X.BAS"}, "<f..T.... put x.bas -> A:X.BAS  2 bytes"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command[0] + " " + step.command[1]);
        KobcRun run = kobc(step.command);
        ASSERT_EQ(run.status, 0) << describe(run);
        if (step.line) {
            EXPECT_EQ(run.out, std::string(step.line) + "\n1 file, 2 bytes\n") << describe(run);
        }
    }
    // Same size, same date, other contents: only --checksum sees it.
    set_modified(a.file("X.BAS"), 1600000000); // long before the copy is written
    scratch.make_dir("backup");
    scratch.write("backup/X.BAS", "yy");
    set_modified(scratch.file("backup/X.BAS"), 1600000000);
    KobcRun by_date = kobc({"mirror", "-v", "A:", "backup"});
    EXPECT_EQ(by_date.out, "0 files, 0 bytes\n") << describe(by_date);
    KobcRun by_contents = kobc({"mirror", "-v", "--checksum", "A:", "backup"});
    EXPECT_EQ(by_contents.out, ">fc...... get A:X.BAS -> backup/X.BAS  2 bytes\n1 file, 2 bytes\n")
        << describe(by_contents);
}

// The dry run of a plain get or put changes nothing and says what it would.
TEST_F(KobcOutput, ADryRunOfGetOrPutChangesNothing)
{
    lay_out();
    scratch.write("out.bas", "old");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun get = kobc({"get", "--dry-run", "A:X.BAS", "out.bas"});
    EXPECT_EQ(get.status, 0) << describe(get);
    EXPECT_EQ(get.out, "would get A:X.BAS -> out.bas  2 bytes  (replaces out.bas)\n"
                       "would copy 1 file, 2 bytes, and delete 0; nothing was done\n");
    EXPECT_EQ(read_whole_file(scratch.file("out.bas")), "old");
    KobcRun put = kobc({"put", "--dry-run", "src.bas", "A:SRC.BAS"});
    EXPECT_EQ(put.status, 0) << describe(put);
    EXPECT_EQ(put.out, "would put src.bas -> A:SRC.BAS  4 bytes  (A:SRC.BAS is missing)\n"
                       "would copy 1 file, 4 bytes, and delete 0; nothing was done\n");
    EXPECT_FALSE(a.exists("SRC.BAS"));
}

// -p gives the copy its source's date as DOS keeps it (even seconds), one
// file or several, either way; without it the copy is dated now.
TEST_F(KobcOutput, PreserveKeepsDatesBothWays)
{
    const time_t drive_date = 1600000001, host_date = 1500000001; // odd: DOS keeps the even second before
    a.write("X.BAS", "xx");
    a.write("Y.BAS", "yy");
    scratch.write("x.bas", "x");
    scratch.write("y.bas", "y");
    for (const char* name : {"X.BAS", "Y.BAS"})
        set_modified(a.file(name), drive_date);
    for (const char* name : {"x.bas", "y.bas"})
        set_modified(scratch.file(name), host_date);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    struct Copy {
        std::vector<std::string> command;
        std::vector<std::string> made; // "A:..." on the drive
        time_t dated;
    };
    const Copy copies[] = {
        {{"get", "A:X.BAS", "one.bas"}, {"one.bas"}, drive_date - 1},
        {{"get", "A:X.BAS", "A:Y.BAS", "several"}, {"several/X.BAS", "several/Y.BAS"}, drive_date - 1},
        {{"put", "x.bas", "A:ONE.BAS"}, {"A:ONE.BAS"}, host_date - 1},
        {{"put", "x.bas", "y.bas", "A:"}, {"A:X.BAS", "A:Y.BAS"}, host_date - 1},
    };
    for (const Copy& copy : copies) {
        for (bool preserve : {false, true}) {
            SCOPED_TRACE(copy.command[0] + " " + copy.command[1] + (preserve ? " -p" : ""));
            std::vector<std::string> command = copy.command;
            if (preserve)
                command.insert(command.begin() + 1, "-p");
            time_t before = ::time(nullptr);
            KobcRun run = kobc(command);
            ASSERT_EQ(run.status, 0) << describe(run);
            for (const std::string& made : copy.made) {
                time_t when = modified(made.rfind("A:", 0) == 0 ? a.file(made.substr(2)) : scratch.file(made));
                if (preserve) {
                    EXPECT_EQ(when, copy.dated) << made;
                } else {
                    EXPECT_GE(when, before - 2) << made; // now, in DOS's steps on the drive
                }
                if (made.rfind("A:", 0) == 0)
                    set_modified(a.file(made.substr(2)), drive_date); // as it was for the gets
            }
        }
    }
}

} // namespace
} // namespace e2e

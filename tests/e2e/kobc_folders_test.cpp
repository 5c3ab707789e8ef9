// kobc moving several files, folders and text, against the real server on a
// pseudo-terminal: patterns, paths with "\" and "/", a failing file among
// good ones, -n, -r, mirror with --dry-run and --delete, the drive's
// directory put back after every command, and text round trips compared
// byte for byte.

#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "support/shell_quote.h"
#include "support/tree_snapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

using Files = std::map<std::string, std::string>; // path below a directory -> content

// Fills a directory from a table. Paths use "/" and must not be empty; one that ends in "/" makes
// a folder and no file.
void write_all(const TempDir& directory, const Files& files)
{
    for (const auto& [path, content] : files) {
        // Makes each parent from the top down: GAMES/SUB/G.BAS makes GAMES, then GAMES/SUB. A
        // mkdir that fails because the folder is already there is ignored, so several files can
        // share parents.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(directory.file(path.substr(0, slash)).c_str(), 0777);
        if (path.back() != '/')
            directory.write(path, content);
    }
}

std::string content(const TempDir& directory, const std::string& path)
{
    Bytes data = directory.read(path);
    return std::string(data.begin(), data.end());
}

class KobcFolders : public ServedDrives {
protected:
    // The directory kobc works in: relative host names in a command, such as out/X.BAS, are found
    // below it.
    TempDir scratch;
    std::string line_path;

    void start_server(ServerOptions options = {})
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
        options.host_options.push_back("--line=pty");
        start(std::move(options));
        if (HasFatalFailure())
            return;
        line_path = line_shown_by(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    KobcRun kobc(std::vector<std::string> arguments, RunOptions options = {})
    {
        // The list was taken by value, so the caller's command stays as it was and can be used
        // again or printed.
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments, options);
    }
};

// --- Several files, folders and mirrors --------------------------------------------

struct CopyCase {
    const char* title;
    Files drive;                   // on A: before
    Files host;                    // in kobc's directory before
    std::vector<std::string> command;
    int status;
    Files drive_after;             // must be so on A: afterwards ("" content: must be missing)
    Files host_after;              // the same in kobc's directory
    const char* err_has = "";      // a piece of standard error
};

// Names given in lower case on the host arrive on the drive in upper case, x.bas as X.BAS. A file
// that fails makes the status 1 while the others are still copied, but a file kept by -n or by an
// unanswered -i leaves it 0. A row with both "after" lists empty checks only the status and
// standard error.
const CopyCase copy_cases[] = {
    {"a pattern takes what DOS matches", {{"X.BAS", "x"}, {"Y.BAS", "y"}, {"Z.TXT", "z"}}, {},
     {"get", "A:*.BAS", "out"}, 0, {}, {{"out/X.BAS", "x"}, {"out/Y.BAS", "y"}, {"out/Z.TXT", ""}}},
    {"? matches one character", {{"D1.DAT", "1"}, {"D22.DAT", "22"}}, {}, {"get", "a:d?.dat", "out"}, 0, {},
     {{"out/D1.DAT", "1"}, {"out/D22.DAT", ""}}},
    {"several names into a folder made for them", {{"X.BAS", "x"}, {"Z.TXT", "z"}}, {},
     {"get", "A:X.BAS", "A:Z.TXT", "new"}, 0, {}, {{"new/X.BAS", "x"}, {"new/Z.TXT", "z"}}},
    {"a path with backslashes", {{"GAMES/SUB/G.BAS", "g"}}, {}, {"get", "A:GAMES\\SUB\\G.BAS", "g.bas"}, 0, {},
     {{"g.bas", "g"}}},
    {"a path with slashes and a pattern", {{"GAMES/G.BAS", "g"}, {"GAMES/H.BAS", "h"}}, {},
     {"get", "A:GAMES/*.BAS", "out"}, 0, {}, {{"out/G.BAS", "g"}, {"out/H.BAS", "h"}}},
    {"a path from the root", {{"GAMES/G.BAS", "g"}}, {}, {"get", "A:\\GAMES\\G.BAS", "-"}, 0, {}, {}},
    {"a failing file among good ones", {{"X.BAS", "x"}, {"Z.TXT", "z"}}, {},
     {"get", "A:X.BAS", "A:NOPE.BAS", "A:Z.TXT", "out"}, 1, {}, {{"out/X.BAS", "x"}, {"out/Z.TXT", "z"}},
     "A:NOPE.BAS: nothing on the drive matches"},
    {"a pattern that matches nothing", {{"X.BAS", "x"}}, {}, {"get", "A:*.TXT", "out"}, 1, {}, {},
     "nothing on the drive matches"},
    {"no-clobber keeps what is there", {{"X.BAS", "new"}, {"Y.BAS", "y"}}, {{"out/X.BAS", "old"}},
     {"get", "-n", "A:*.BAS", "out"}, 0, {}, {{"out/X.BAS", "old"}, {"out/Y.BAS", "y"}}},
    {"-i with no answer keeps what is there", {{"X.BAS", "new"}, {"Y.BAS", "y"}}, {{"out/X.BAS", "old"}},
     {"get", "-i", "A:*.BAS", "out"}, 0, {}, {{"out/X.BAS", "old"}, {"out/Y.BAS", "y"}}, "replace out/X.BAS? "},
    {"replace is the default", {{"X.BAS", "new"}}, {{"out/X.BAS", "old"}}, {"get", "A:*.BAS", "out"}, 0, {},
     {{"out/X.BAS", "new"}}},
    {"get -r fills the folder with the tree", {{"GAMES/G.BAS", "g"}, {"GAMES/SUB/S.BAS", "s"}}, {},
     {"get", "-r", "A:GAMES", "games"}, 0, {}, {{"games/G.BAS", "g"}, {"games/SUB/S.BAS", "s"}}},
    {"a folder without -r fails, the files go on", {{"GAMES/G.BAS", "g"}, {"X.BAS", "x"}}, {},
     {"get", "A:*", "out"}, 1, {}, {{"out/X.BAS", "x"}}, "is a directory"},
    {"several files to a directory of the drive", {{"GAMES/", ""}}, {{"x.bas", "x"}, {"y.bas", "y"}},
     {"put", "x.bas", "y.bas", "A:GAMES"}, 0, {{"GAMES/X.BAS", "x"}, {"GAMES/Y.BAS", "y"}}, {}},
    {"put into a path with slashes", {{"GAMES/SUB/", ""}}, {{"x.bas", "x"}}, {"put", "x.bas", "A:GAMES/SUB/X2.BAS"}, 0,
     {{"GAMES/SUB/X2.BAS", "x"}}, {}},
    {"a destination with a slash is a folder", {{"X.BAS", "x"}}, {}, {"get", "A:X.BAS", "new/"}, 0, {},
     {{"new/X.BAS", "x"}}},
    {"put into a directory named with a slash", {{"GAMES/", ""}}, {{"x.bas", "x"}}, {"put", "x.bas", "A:GAMES/"}, 0,
     {{"GAMES/X.BAS", "x"}}, {}},
    {"put -n keeps the drive's file", {{"X.BAS", "old"}}, {{"x.bas", "new"}, {"y.bas", "y"}},
     {"put", "--no-clobber", "x.bas", "y.bas", "A:"}, 0, {{"X.BAS", "old"}, {"Y.BAS", "y"}}, {}},
    {"a failing put among good ones", {}, {{"x.bas", "x"}, {"y.bas", "y"}},
     {"put", "x.bas", "missing.bas", "y.bas", "A:"}, 1, {{"X.BAS", "x"}, {"Y.BAS", "y"}}, {}, "missing.bas"},
    {"put -r into folders that exist, listing the missing", {{"GAMES/", ""}},
     {{"up/top.bas", "t"}, {"up/games/g.bas", "g"}, {"up/newdir/n.bas", "n"}}, {"put", "-r", "up", "A:"}, 1,
     {{"TOP.BAS", "t"}, {"GAMES/G.BAS", "g"}, {"NEWDIR/N.BAS", ""}}, {}, "A:NEWDIR: no such directory"},
    {"mirror from the drive copies the tree", {{"X.BAS", "x"}, {"GAMES/G.BAS", "g"}}, {},
     {"mirror", "A:", "backup"}, 0, {}, {{"backup/X.BAS", "x"}, {"backup/GAMES/G.BAS", "g"}}},
    {"mirror --dry-run changes nothing", {{"X.BAS", "x"}}, {{"backup/OLD.BAS", "o"}},
     {"mirror", "--dry-run", "--delete", "A:", "backup"}, 0, {}, {{"backup/X.BAS", ""}, {"backup/OLD.BAS", "o"}}},
    {"mirror deletes nothing without --delete", {{"X.BAS", "x"}}, {{"backup/OLD.BAS", "o"}},
     {"mirror", "A:", "backup"}, 0, {}, {{"backup/X.BAS", "x"}, {"backup/OLD.BAS", "o"}}},
    {"mirror --delete deletes what the drive lacks", {{"X.BAS", "x"}}, {{"backup/OLD.BAS", "o"}},
     {"mirror", "--delete", "A:", "backup"}, 0, {}, {{"backup/X.BAS", "x"}, {"backup/OLD.BAS", ""}}},
    {"mirror to the drive, with --delete", {{"GAMES/OLD.BAS", "o"}, {"GAMES/KEEP.BAS", "older"}},
     {{"src/keep.bas", "new"}, {"src/add.bas", "a"}}, {"mirror", "--delete", "src", "A:GAMES"}, 0,
     {{"GAMES/KEEP.BAS", "new"}, {"GAMES/ADD.BAS", "a"}, {"GAMES/OLD.BAS", ""}}, {}},
};

// Each row becomes a test of its own, with fresh directories and a fresh server, so no row sees
// another's files.
class CopyCases : public KobcFolders, public testing::WithParamInterface<CopyCase> {};

TEST_P(CopyCases, EndAsTheyShould)
{
    const CopyCase& c = GetParam();
    // Both sides are filled before the server starts, so the files are there when the command
    // runs.
    write_all(a, c.drive);
    write_all(scratch, c.host);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc(c.command);
    EXPECT_EQ(run.status, c.status) << describe(run);
    // A row without err_has searches for the empty string, which is found at position 0, so it
    // demands nothing of standard error.
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << describe(run);
    // Empty content means the file must be missing, so a row can't ask for a file that exists and
    // is empty. Files not listed here are not checked.
    for (const auto& [path, wanted] : c.drive_after) {
        if (wanted.empty())
            EXPECT_FALSE(a.exists(path)) << path << "\n" << describe(run);
        else
            EXPECT_EQ(content(a, path), wanted) << path << "\n" << describe(run);
    }
    for (const auto& [path, wanted] : c.host_after) {
        if (wanted.empty())
            EXPECT_FALSE(scratch.exists(path)) << path << "\n" << describe(run);
        else
            EXPECT_EQ(content(scratch, path), wanted) << path << "\n" << describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(GetPutMirror, CopyCases, testing::ValuesIn(copy_cases),
                         [](const testing::TestParamInfo<CopyCase>& info) { return test_name(info.param.title); });

TEST_F(KobcFolders, EachFileIsOneLineAndATotalEnds)
{
    a.write("X.BAS", "xx");
    a.write("Y.BAS", "yyy");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"get", "A:*.BAS", "out"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "get A:X.BAS -> out/X.BAS  2 bytes\nget A:Y.BAS -> out/Y.BAS  3 bytes\n2 files, 5 bytes\n");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"-q", "get", "A:*.BAS", "out"}, {"get", "A:*.BAS", "out", "--quiet"}}) {
        KobcRun quiet = kobc(command, {.error_on_terminal = true});
        EXPECT_EQ(quiet.status, 0) << describe(quiet);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
    // On a terminal, the progress line names the file and what went before.
    KobcRun shown = kobc({"get", "A:*.BAS", "out"}, {.error_on_terminal = true});
    EXPECT_NE(shown.err.find("get A:Y.BAS  (after 1 file, 2 bytes)"), std::string::npos) << describe(shown);
    KobcRun verbose = kobc({"-q", "get", "-vv", "A:X.BAS", "A:Y.BAS", "out"});
    EXPECT_NE(verbose.err.find("kobc: > open A:X.BAS"), std::string::npos) << describe(verbose);
    KobcRun one = kobc({"get", "-vv", "A:X.BAS", "-"});
    EXPECT_EQ(one.out, "xx"); // the line per file goes to standard error here
    EXPECT_NE(one.err.find("kobc: > read A:X.BAS"), std::string::npos) << describe(one);
}

time_t modified(const std::string& path)
{
    struct stat status {};
    // A missing file gives 0, which equals none of the dates used below, so the comparison fails
    // as it should.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

void set_modified(const std::string& path, time_t when)
{
    // The access time and the modification time are both set, with no fraction of a second left to
    // upset a comparison.
    timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Back and forth: only what differs by size or DOS date moves, and each
// copy takes its source's date as DOS keeps it (two-second steps).
TEST_F(KobcFolders, MirrorCopiesWhatDiffersAndGivesTheCopyTheSourcesDate)
{
    write_all(a, {{"X.BAS", "x"}, {"GAMES/G.BAS", "g"}});
    set_modified(a.file("X.BAS"), 1700000001); // an odd second
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun first = kobc({"mirror", "A:", "backup"});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_NE(first.out.find("2 files"), std::string::npos) << first.out;
    // 1700000001 is rounded down to the even second 1700000000.
    EXPECT_EQ(modified(scratch.file("backup/X.BAS")), 1700000000);

    // The source still says 1700000001 and the copy 1700000000. They must count as the same date,
    // or each mirror would copy X.BAS again.
    KobcRun again = kobc({"mirror", "A:", "backup"});
    EXPECT_EQ(again.out, "0 files, 0 bytes\n") << describe(again);

    // The same size, another date: copied; a local change goes back.
    set_modified(a.file("GAMES/G.BAS"), 1600000000);
    // G.BAS is still one byte long, so only its date can cause this copy.
    KobcRun dated = kobc({"mirror", "A:", "backup"});
    EXPECT_NE(dated.out.find("get A:GAMES\\G.BAS"), std::string::npos) << dated.out;
    EXPECT_EQ(modified(scratch.file("backup/GAMES/G.BAS")), 1600000000);
    scratch.write("backup/X.BAS", "changed");
    // Writing the file gave it the present time; an even second is set so that the date reaches
    // the drive unrounded.
    set_modified(scratch.file("backup/X.BAS"), 1710000000);
    KobcRun back = kobc({"mirror", "backup", "A:"});
    ASSERT_EQ(back.status, 0) << describe(back);
    // "changed" is 7 bytes. G.BAS has the same size and date on both sides, so it must not be in
    // this list.
    EXPECT_EQ(back.out, "put backup/X.BAS -> A:X.BAS  7 bytes\n1 file, 7 bytes\n");
    EXPECT_EQ(content(a, "X.BAS"), "changed");
    EXPECT_EQ(modified(a.file("X.BAS")), 1710000000);
}

// The requests of the server's --log lines ("kob: DATE TIME NAME ...") by
// name.
std::map<std::string, unsigned> requests_by_kind(const std::string& log)
{
    std::map<std::string, unsigned> kinds;
    static const std::regex request("^kob: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ([a-z-]+) [A-C]:");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, request))
            ++kinds[match[1]];
    }
    return kinds;
}

// A mirror with nothing to do asks each folder once: with the names the
// host folder holds (put), or a find pass and the entry information of
// what it found (get); a folder is entered once and left once, with the
// one check that the change of directory took, and nothing it already
// knows is asked again. A request more of any kind is a cost per file or
// per folder that came back.
TEST_F(KobcFolders, MirrorWithNothingToDoAsksEachThingOnce)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, unsigned> requests;
    };
    // The tree: X.BAS, GAMES\G.BAS, GAMES\H.BAS, TOOLS\T.BAS.
    const Case cases[] = {
        // One free space finds the server; one empty change of directory
        // reads the drive again; each folder one change in and one out.
        // put: an entry information per host entry (6), a find per folder
        // entered (that the change took).
        {"to the drive", {"mirror", "src", "A:"}, {{"free-space", 1}, {"cd", 5}, {"entry-info", 6}, {"find", 2}}},
        // get: a find per entry, "." and ".." in the folders, and one that
        // finds nothing per folder (4 + 5 + 4), one per folder entered (2);
        // an entry information per entry found but the dots.
        {"from the drive", {"mirror", "A:", "back"}, {{"free-space", 1}, {"cd", 5}, {"entry-info", 6}, {"find", 15}}},
    };
    write_all(a, {{"GAMES/", ""}, {"TOOLS/", ""}});
    write_all(scratch, {{"src/X.BAS", "x"}, {"src/GAMES/G.BAS", "g"}, {"src/GAMES/H.BAS", "h"}, {"src/TOOLS/T.BAS", "t"}});
    for (const char* file : {"src/X.BAS", "src/GAMES/G.BAS", "src/GAMES/H.BAS", "src/TOOLS/T.BAS"})
        set_modified(scratch.file(file), 1700000000); // long past: no date step to wait out
    start_server({.host_options = {"--log"}});
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(kobc({"mirror", "src", "A:"}).status, 0);
    ASSERT_EQ(kobc({"mirror", "A:", "back"}).status, 0);
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        size_t before = server->errors().size();
        KobcRun again = kobc(one.arguments);
        ASSERT_EQ(again.out, "0 files, 0 bytes\n") << describe(again);
        // The last request is logged before it is answered.
        std::string log = server->errors().substr(before);
        EXPECT_EQ(requests_by_kind(log), one.requests) << log;
    }
}

// What a stopped put left on the drive under its temporary name is no file
// of the user's: a mirror from the drive leaves it out and says so.
TEST_F(KobcFolders, AMirrorFromTheDriveLeavesOutAnUnfinishedPutsFile)
{
    write_all(a, {{"X.BAS", "x"}, {"~0AZ19KQ.~~~", "half a put"}, {"~NOTOURS.TXT", "a user's"}});
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"mirror", "A:", "backup"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.out.find("leave out A:~0AZ19KQ.~~~ (an unfinished put's file)"), std::string::npos) << run.out;
    EXPECT_EQ(content(scratch, "backup/X.BAS"), "x");
    EXPECT_EQ(content(scratch, "backup/~NOTOURS.TXT"), "a user's");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("backup/~0AZ19KQ.~~~")));
}

// A text file differs in size between its two forms: mirror tells it by
// its date, so a second mirror copies nothing.
TEST_F(KobcFolders, MirrorOfTextCopiesNothingTheSecondTime)
{
    // 9 bytes on the drive and 7 on the host, where the CR and the 1Ah are gone: by size alone
    // these would always differ.
    a.write("P.BAS", "10 END\r\n\x1a");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun first = kobc({"mirror", "--text=*.BAS", "A:", "backup"});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_EQ(content(scratch, "backup/P.BAS"), "10 END\n");
    EXPECT_EQ(kobc({"mirror", "--text=*.BAS", "A:", "backup"}).out, "0 files, 0 bytes\n");
    // The other direction must also find nothing to do; a copy here would rewrite the drive's file
    // without its 1Ah.
    EXPECT_EQ(kobc({"mirror", "--text=*.BAS", "backup", "A:"}).out, "0 files, 0 bytes\n");
}

// A link on the drive that leads back up makes a tree without end: get -r
// ends where DOS paths end (deeper, the server lists nothing), and the
// drive is put back.
TEST_F(KobcFolders, ALinkThatLeadsBackUpEndsWhereDosPathsEnd)
{
    write_all(a, {{"D/F.TXT", "f"}});
    // The link's target is relative to D, so D/UP is the drive's root again and D/UP/D/UP/D goes
    // on without end.
    ASSERT_EQ(::symlink("..", a.file("D/UP").c_str()), 0);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"get", "-r", "A:", "out"});
    // Reaching the deepest path is no error: what could be listed has been copied.
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(content(scratch, "out/D/F.TXT"), "f");
    // D stands in the root only, so seeing it shows that the drive did not stay down in the tree.
    EXPECT_NE(kobc({"ls", "A:"}).out.find(" D\n"), std::string::npos); // the drive where it was
}

// Past what DOS paths hold the server lists nothing: a path that deep
// fails (status 1) and the drive comes back all the same.
TEST_F(KobcFolders, APathDeeperThanDosPathsGoFailsAndTheDriveComesBack)
{
    // Fourteen names of 8 letters with 13 separators make 125 characters. The two strings name the
    // same folder, one for the host and one for kobc.
    std::string path, dos_path = "A:";
    for (int level = 0; level < 14; ++level) {
        // The first level gets no slash in front, while dos_path ends in a backslash at every
        // level so that a file name can be added directly.
        path += (level ? "/" : "") + std::string("DIRLEVEL");
        dos_path += "DIRLEVEL\\";
        // Each folder is made before the one inside it, as path grows by one level a turn.
        a.make_dir(path);
    }
    a.write(path + "/X.TXT", "x");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"get", dos_path + "X.TXT", "-"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("no such directory on the drive: DIRLEVEL"), std::string::npos) << describe(run);
    // The root holds DIRLEVEL and so does almost every level below it; this checks that the
    // listing still works and shows that folder.
    EXPECT_NE(kobc({"ls", "A:"}).out.find(" DIRLEVEL\n"), std::string::npos); // the drive where it was
}

// 300 files on the drive and in DEST, more than the server lists (-F256):
// the root's listing may be cut, so --delete deletes nothing there (the
// folders come first in the server's order, so it lists them). Below,
// a link in DEST that the drive does not list is deleted as a link, and a
// link where the drive has a folder is never entered: what the links lead
// to, beside DEST, stays as it was, and so does the drive.
TEST_F(KobcFolders, AMirrorOf300FilesDeletesOnlyWhatItHasSeenAndFollowsNoLink)
{
    char name[16];
    scratch.make_dir("backup");
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        a.write(name, std::string("file ") + name);
        set_modified(a.file(name), 1700000000);
        scratch.write(std::string("backup/") + name, std::string("file ") + name);
        set_modified(scratch.file(std::string("backup/") + name), 1700000000);
    }
    write_all(a, {{"ASUB/S.TXT", "s"}, {"ALINKED/L.TXT", "l"}});
    set_modified(a.file("ASUB/S.TXT"), 1700000000);
    write_all(scratch, {{"outside/precious.txt", "precious"}, {"backup/ASUB/S.TXT", "s"}});
    set_modified(scratch.file("backup/ASUB/S.TXT"), 1700000000);
    ASSERT_EQ(::symlink("../../outside", scratch.file("backup/ASUB/LINK").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", scratch.file("backup/ALINKED").c_str()), 0);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    test_support::TreeSnapshot drive = test_support::snapshot_of(a.path());
    test_support::TreeSnapshot outside = test_support::snapshot_of(scratch.file("outside"));
    test_support::TreeSnapshot backup = test_support::snapshot_of(scratch.file("backup"));

    KobcRun run = kobc({"mirror", "--delete", "A:", "backup"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("kobc: A: the drive lists 256 entries, the most the server lists"), std::string::npos)
        << describe(run);
    EXPECT_NE(run.err.find("; nothing is deleted there"), std::string::npos) << describe(run);
    EXPECT_NE(run.err.find("backup/ALINKED: is a link: mirror never enters one"), std::string::npos) << describe(run);
    EXPECT_NE(run.out.find("delete backup/ASUB/LINK\n"), std::string::npos) << describe(run);
    EXPECT_EQ(test_support::snapshot_of(a.path()), drive);
    EXPECT_EQ(test_support::snapshot_of(scratch.file("outside")), outside);
    backup.erase("ASUB/LINK"); // the one thing deleted: a link, as a link
    test_support::TreeSnapshot after = test_support::snapshot_of(scratch.file("backup"));
    after.erase("ASUB"); // the folder's own date moved with the delete
    backup.erase("ASUB");
    EXPECT_EQ(after, backup) << describe(run);
}

// --- The drive's directory stays where it was ------------------------------------

TEST_F(KobcFolders, EveryCommandPutsTheDriveBackAlsoWhenItFails)
{
    write_all(a, {{"TOP.TXT", "t"}, {"GAMES/SUB/S.BAS", "s"}, {"GAMES/G.BAS", "g"}, {"My Programs/M.BAS", "m"}});
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Each kobc run is a new start, so the directory it sets here has to be remembered by the
    // server. GAMES, not the root, is where every later command must leave the drive.
    ASSERT_EQ(kobc({"cd", "A:GAMES"}).status, 0);
    // From GAMES: down, up past where it stood, from the root, a blank.
    const std::vector<std::vector<std::string>> commands = {
        {"get", "A:SUB\\S.BAS", "-"},
        {"get", "A:SUB/NOPE.BAS", "-"},
        {"get", "A:NODIR\\X.BAS", "-"},
        {"get", "A:..\\TOP.TXT", "-"},
        {"get", "A:\\My Programs\\M.BAS", "-"},
        {"ls", "A:\\GAMES\\SUB\\"},
        {"attr", "A:SUB\\S.BAS", "+r"},
        {"touch", "A:SUB/S.BAS", "2024-05-01", "12:00"},
        {"mv", "A:SUB\\S.BAS", "T.BAS"},
        {"rm", "A:SUB\\NOPE.BAS"},
        {"put", "-r", "up", "A:SUB"},
        {"mirror", "A:\\", "backup"},
    };
    // The put -r in the list reads this folder, so it must be there before the loop.
    scratch.make_dir("up");
    scratch.write("up/u.bas", "u");
    // The order counts: mv turns S.BAS into T.BAS after the commands that use the old name, and
    // the mirror comes last so that it copies the result.
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        // The status is not checked, because some of these commands are meant to fail; what
        // matters is where the drive stands afterwards.
        kobc(command);
        // G.BAS and SUB stand together only in GAMES. A drive left in the root or in SUB would not
        // list G.BAS.
        KobcRun here = kobc({"ls", "A:"});
        EXPECT_NE(here.out.find("G.BAS"), std::string::npos) << describe(here);
        EXPECT_NE(here.out.find("SUB"), std::string::npos) << describe(here);
    }
    // The new name carried no path, so the file stays in SUB, where it was, and does not move to
    // GAMES.
    EXPECT_EQ(content(a, "GAMES/SUB/T.BAS"), "s");
    EXPECT_EQ(content(a, "GAMES/SUB/U.BAS"), "u");
    EXPECT_EQ(content(scratch, "backup/TOP.TXT"), "t");
    // The mirror was given A:\, so it starts at the root although the drive stands in GAMES, and
    // it finds the file under its new name.
    EXPECT_EQ(content(scratch, "backup/GAMES/SUB/T.BAS"), "s");
    // Made while the server runs, with a name longer than 8.3, which kobc must still find from the
    // path as typed.
    a.make_dir("GAMES/LongFolderName");
    a.write("GAMES/LongFolderName/L.BAS", "l");
    EXPECT_EQ(kobc({"get", "A:LongFolderName/L.BAS", "-"}).out, "l");
        // Unlike the commands above, cd is meant to leave the drive somewhere else. The listing
        // then shows that folder's file.
        KobcRun blank = kobc({"cd", "A:\\My Programs"});
    EXPECT_EQ(blank.status, 0) << describe(blank);
    EXPECT_NE(kobc({"ls", "A:"}).out.find("M.BAS"), std::string::npos);
}

TEST_F(KobcFolders, APathFromARootOutOfReachIsRefusedAndTheDriveStays)
{
    write_all(a, {{"TOP.TXT", "t"}, {"GAMES/G.BAS", "g"}});
    ServerOptions options;
    // Given here although start() would fill in the same three, so that the case shows which host
    // paths are used.
    options.directories = {a.path(), b.path(), c.path()};
    options.mount_directories = false; // A: is a folder below the host's root
    start_server(options);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(kobc({"cd", "A:GAMES"}).status, 0);
    KobcRun rooted = kobc({"get", "A:\\TOP.TXT", "-"});
    EXPECT_EQ(rooted.status, 1) << describe(rooted);
    // The message must name the real reason: a plain "not found" would hide that the path was
    // taken from the host's root.
    EXPECT_NE(rooted.err.find("out of the server's reach"), std::string::npos) << describe(rooted);
    EXPECT_NE(kobc({"ls", "A:"}).out.find("G.BAS"), std::string::npos);
    // The same file by a relative path works, since ".." from GAMES is the served folder itself.
    KobcRun up = kobc({"get", "A:..\\TOP.TXT", "-"});
    EXPECT_EQ(up.status, 0) << describe(up);
    EXPECT_EQ(up.out, "t");
    EXPECT_NE(kobc({"ls", "A:"}).out.find("G.BAS"), std::string::npos);
}

// --- Text ------------------------------------------------------------------------------

// 日本語 and テキスト in Shift-JIS, and in UTF-8.
const std::string sjis_line = "\x93\xfa\x96\x7b\x8c\xea \x83\x65\x83\x4c\x83\x58\x83\x67";
// These bytes are taken from the source as it is saved, so this file must stay UTF-8 for the
// comparisons to hold.
const std::string utf8_line = "日本語 テキスト";

// One round trip: on_drive is read with get -t, must equal on_host, and is written again with put
// -t and put_options. back is kept apart from on_drive because not every form survives the trip.
struct TextCase {
    const char* title;
    std::string on_drive;
    std::string on_host; // what get -t gives
    std::string back;    // what put -t of that gives on the drive
    std::vector<std::string> put_options;
};

const TextCase text_cases[] = {
    {"CR LF throughout comes back byte for byte", sjis_line + "\r\n2\r\n", utf8_line + "\n2\n",
     sjis_line + "\r\n2\r\n", {}},
    {"a trailing 1Ah is dropped and --eof adds it", "10 PRINT\r\n\x1a", "10 PRINT\n", "10 PRINT\r\n\x1a", {"--eof"}},
    {"LF only comes back with CR LF", "a\nb\n", "a\nb\n", "a\r\nb\r\n", {}},
    {"a CR alone stays", "a\rb\r\n", "a\rb\n", "a\rb\r\n", {}},
    {"a CR at the end comes back byte for byte", "a\r\nb\r", "a\nb\r", "a\r\nb\r", {}},
    {"CR CR LF comes back as CR LF (reported on get)", "a\r\r\nb\r\n", "a\r\nb\n", "a\r\nb\r\n", {}},
    {"the backslash and tilde stay ASCII", "\\~\r\n", "\\~\n", "\\~\r\n", {}},
    {"half-width katakana", "\xb6\xc5\r\n", "ｶﾅ\n", "\xb6\xc5\r\n", {}},
};

class TextCases : public KobcFolders, public testing::WithParamInterface<TextCase> {};

TEST_P(TextCases, RoundTrip)
{
    const TextCase& c = GetParam();
    a.write("T.TXT", c.on_drive);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    // This must succeed before the rest makes sense, because t.txt is the input of the put below.
    KobcRun got = kobc({"get", "-t", "A:T.TXT", "t.txt"});
    ASSERT_EQ(got.status, 0) << describe(got);
    EXPECT_EQ(content(scratch, "t.txt"), c.on_host);
    // The options go before the two names, and the result gets a name of its own so that T.TXT
    // can't be mistaken for it.
    std::vector<std::string> put = {"put", "-t"};
    put.insert(put.end(), c.put_options.begin(), c.put_options.end());
    put.insert(put.end(), {"t.txt", "A:BACK.TXT"});
    KobcRun back = kobc(put);
    ASSERT_EQ(back.status, 0) << describe(back);
    EXPECT_EQ(content(a, "BACK.TXT"), c.back);
}

INSTANTIATE_TEST_SUITE_P(Text, TextCases, testing::ValuesIn(text_cases),
                         [](const testing::TestParamInfo<TextCase>& info) { return test_name(info.param.title); });

// What put -t cannot write as it is: refused before anything is sent, or
// sent and reported.
TEST_F(KobcFolders, ACharacterCodePage932CannotWriteIsRefusedBeforeAnythingIsSent)
{
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    scratch.write("emoji.txt", "line one\nab\xf0\x9f\x98\x80\n");
    KobcRun run = kobc({"put", "--text", "emoji.txt", "A:EMOJI.TXT"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("emoji.txt: line 2, column 3 (U+1F600)"), std::string::npos) << describe(run);
    EXPECT_FALSE(a.exists("EMOJI.TXT"));
    EXPECT_EQ(server->console().find("Create"), std::string::npos) << server->console();

    // 〜 (U+301C) goes to the drive as 81 60, which reads back as ～
    // (U+FF5E): sent, and said.
    scratch.write("wave.txt", "a\n\xe3\x80\x9c\n");
    KobcRun wave = kobc({"put", "-t", "wave.txt", "A:WAVE.TXT"});
    EXPECT_EQ(wave.status, 0) << describe(wave);
    const char* said = "wave.txt: line 2, column 1 (U+301C goes to the drive as 81 60, which comes back as U+FF5E)";
    EXPECT_NE(wave.err.find(said), std::string::npos) << describe(wave);
    EXPECT_EQ(content(a, "WAVE.TXT"), "a\r\n\x81\x60\r\n");
}

// Bytes that are no Shift-JIS fail the file, each reported, and nothing is
// written; --text-lossy keeps it with U+FFFD in their place.
TEST_F(KobcFolders, BytesThatAreNoShiftJisFailTheFileUnlessLossIsAllowed)
{
    a.write("BAD.TXT", std::string("ok\r\nx\x81\x20y\xfd\r\n\x85\x41"));
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"get", "-t", "A:BAD.TXT", "bad.txt"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_FALSE(scratch.exists("bad.txt"));
    for (const char* place : {"A:BAD.TXT: line 2, column 2 (bytes 81, no Shift-JIS)",
                              "A:BAD.TXT: line 2, column 5 (bytes FD, no Shift-JIS)",
                              "A:BAD.TXT: line 3, column 1 (bytes 85, no Shift-JIS)"})
        EXPECT_NE(run.err.find(place), std::string::npos) << place << "\n" << describe(run);
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << describe(run);

    KobcRun lossy = kobc({"get", "-t", "--text-lossy", "A:BAD.TXT", "bad.txt"});
    EXPECT_EQ(lossy.status, 0) << describe(lossy);
    EXPECT_EQ(content(scratch, "bad.txt"), "ok\nx\xef\xbf\xbd y\xef\xbf\xbd\n\xef\xbf\xbd" "A");
    EXPECT_NE(lossy.err.find("line 3, column 1 (bytes 85, no Shift-JIS)"), std::string::npos) << describe(lossy);
}


// NEC's ≒ (87 90) is also JIS's (81 E0), which is what put writes.
TEST_F(KobcFolders, ACharacterCodePage932WritesTwiceIsReportedWhereItWillNotComeBack)
{
    // Both pairs become the same character on the host, so the text alone no longer tells which
    // one the drive had.
    a.write("TWICE.TXT", std::string("\x87\x90\x81\xe0\r\n"));
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"get", "-t", "A:TWICE.TXT", "twice.txt"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(content(scratch, "twice.txt"), "≒≒\n");
    EXPECT_NE(run.err.find("line 1, column 1 (bytes 87 90 come back from put -t as 81 E0"), std::string::npos)
        << describe(run);
    // The second character comes back as the 81 E0 it was, so a report for column 2 would be a
    // false alarm.
    EXPECT_EQ(run.err.find("column 2"), std::string::npos) << describe(run);
}

TEST_F(KobcFolders, TextPatternsConvertTheFilesThatMatchAndLeaveTheRestBinary)
{
    a.write("P.BAS", "10 END\r\n");
    // As text these three bytes would shrink to a single LF, so any conversion of this file would
    // show.
    a.write("D.BIN", "\r\n\x1a");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The list holds two patterns parted by a comma. A:*.* fetches both files, and the patterns
    // decide for each one whether it is converted.
    KobcRun run = kobc({"get", "--text=*.BAS,*.TXT", "A:*.*", "out"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(content(scratch, "out/P.BAS"), "10 END\n");
    EXPECT_EQ(content(scratch, "out/D.BIN"), "\r\n\x1a");
}

// --- What kobc writes on the host, and when a copy is up to date ------------------

// A kobc killed in any of the commands that get several files leaves the
// files it finished, whole, and nothing else: no half file, no temporary.
TEST_F(KobcFolders, AKobcKilledInTheMiddleOfSeveralGetsLeavesOnlyWholeFiles)
{
    const std::map<std::string, Bytes> files = {{"X1.BIN", pattern_bytes(2 * 1024 * 1024, 1)},
                                                {"X2.BIN", pattern_bytes(2 * 1024 * 1024, 2)}};
    for (const auto& [name, data] : files)
        a.write(name, data);
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<std::vector<std::string>> commands = {
        {"get", "A:*.BIN", "out"}, {"get", "-r", "A:", "out"}, {"mirror", "A:", "out"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        std::error_code ignored;
        std::filesystem::remove_all(scratch.file("out"), ignored);
        size_t second_file_from = std::string::npos;
        KobcRun killed = kobc(command, {.while_running = [&](pid_t kobc) {
                                  // Killed once the second file is being read.
                                  bool one_there = !names_in_folder(scratch.file("out")).empty();
                                  if (second_file_from == std::string::npos && one_there)
                                      second_file_from = console_size();
                                  if (second_file_from == std::string::npos ||
                                      console_from(second_file_from).find("....") == std::string::npos)
                                      return false;
                                  ::kill(kobc, SIGKILL);
                                  return true;
                              }});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
        std::vector<std::string> left = names_in_folder(scratch.file("out"));
        ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
        ASSERT_EQ(files.count(left[0]), 1u) << left[0];
        EXPECT_TRUE(scratch.read("out/" + left[0]) == files.at(left[0])) << left[0] << " is not whole";
        ASSERT_EQ(kobc({"ls", "A:"}).status, 0); // the server is brought back for the next command
    }
}

// The start of the two-second DOS step `when` falls in.
time_t step_of(time_t when) { return when - when % 2; }

// Copies taken within their source's two-second step, the way a mirror
// that read a file while it was still being written would have left them:
// a same-size change and a text file cut short. Their dates agree with the
// drive's, but mirror copies them again; copies it takes once the step has
// passed are trusted.
TEST_F(KobcFolders, AMirrorNeverTrustsACopyTakenWithinItsSourcesDateStep)
{
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    scratch.make_dir("backup");
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the machine never wrote four small files within one second";
        time_t now = ::time(nullptr);
        const std::map<std::string, std::pair<std::string, std::string>> files = {
            {"SAME.BIN", {"new!", "old!"}}, {"CUT.TXT", {"10 PRINT\r\n20 END\r\n", "10 PRINT\n"}}};
        for (const auto& [name, versions] : files) {
            a.write(name, versions.first);
            set_modified(a.file(name), now);
            scratch.write("backup/" + name, versions.second);
            set_modified(scratch.file("backup/" + name), now);
        }
        if (::time(nullptr) < step_of(now) + 2)
            break;
    }
    KobcRun run = kobc({"mirror", "--text=*.TXT", "A:", "backup"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(content(scratch, "backup/SAME.BIN"), "new!");
    EXPECT_EQ(content(scratch, "backup/CUT.TXT"), "10 PRINT\n20 END\n");
    KobcRun again = kobc({"mirror", "--text=*.TXT", "A:", "backup"});
    EXPECT_EQ(again.out, "0 files, 0 bytes\n") << describe(again);
}

// A text file written on in the same two-second step, after the mirror
// began, in either direction: the mirror reads the source only once that
// step has passed, so the copy is the whole file at once (a later mirror
// could not tell the cut one by its date), and the next mirror leaves it.
struct CutCase {
    const char* title;
    bool to_drive;
};

class CutInOneStep : public KobcFolders, public testing::WithParamInterface<CutCase> {};

TEST_P(CutInOneStep, TheCopyIsTheWholeFile)
{
    const bool to_drive = GetParam().to_drive;
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    scratch.make_dir("host");
    const TempDir& source = to_drive ? scratch : a;
    const TempDir& copy = to_drive ? a : scratch;
    const std::string source_name = to_drive ? "host/F.TXT" : "F.TXT", copy_name = to_drive ? "F.TXT" : "host/F.TXT";
    const std::string cut = to_drive ? "10 PRINT\n" : "10 PRINT\r\n";
    const std::string whole = to_drive ? "10 PRINT\n20 END\n" : "10 PRINT\r\n20 END\r\n";
    const std::vector<std::string> mirror = {"mirror", "-vv", "-t", to_drive ? "host" : "A:", to_drive ? "A:" : "host"};
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the machine never wrote the file on within its step";
        time_t now = ::time(nullptr);
        source.write(source_name, cut);
        set_modified(source.file(source_name), now);
        bool in_step = false;
        KobcRun run = kobc(mirror, {.while_running = [&](pid_t) {
                               if (content(scratch, ".kobc-err").find("> wait: ") == std::string::npos)
                                   return false;
                               source.write(source_name, whole);
                               set_modified(source.file(source_name), now);
                               in_step = ::time(nullptr) < step_of(now) + 2;
                               return true;
                           }});
        ASSERT_EQ(run.status, 0) << describe(run);
        if (!in_step)
            continue;
        EXPECT_EQ(content(copy, copy_name), to_drive ? "10 PRINT\r\n20 END\r\n" : "10 PRINT\n20 END\n")
            << describe(run);
        EXPECT_EQ(modified(copy.file(copy_name)), step_of(now));
        break;
    }
    KobcRun again = kobc(mirror);
    EXPECT_EQ(again.out, "0 files, 0 bytes\n") << describe(again);
}

const CutCase cut_cases[] = {{"FromTheDrive", false}, {"ToTheDrive", true}};
INSTANTIATE_TEST_SUITE_P(Mirror, CutInOneStep, testing::ValuesIn(cut_cases),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.title); });

// Dates and sizes that agree say nothing of the contents: --checksum reads
// both sides, a text file in its drive form.
TEST_F(KobcFolders, ChecksumComparesContentsWhereDatesAndSizesAgree)
{
    a.write("X.BIN", "abcd");
    a.write("T.TXT", "10 END\r\n\x1a");
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    write_all(scratch, {{"backup/X.BIN", "wxyz"}, {"backup/T.TXT", "10 END\n"}});
    for (const char* name : {"X.BIN", "T.TXT"}) {
        set_modified(a.file(name), 1700000000);
        set_modified(scratch.file(std::string("backup/") + name), 1700000000);
    }
    KobcRun run = kobc({"mirror", "--checksum", "--text=*.TXT", "A:", "backup"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "get A:X.BIN -> backup/X.BIN  4 bytes\n1 file, 4 bytes\n");
    EXPECT_EQ(content(scratch, "backup/X.BIN"), "abcd");

    scratch.write("backup/X.BIN", "ABCD");
    set_modified(scratch.file("backup/X.BIN"), 1700000000);
    KobcRun back = kobc({"mirror", "--checksum", "--text=*.TXT", "backup", "A:"});
    ASSERT_EQ(back.status, 0) << describe(back);
    EXPECT_EQ(back.out, "put backup/X.BIN -> A:X.BIN  4 bytes\n1 file, 4 bytes\n");
    EXPECT_EQ(content(a, "X.BIN"), "ABCD");
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An ext4 in an image file, mounted through a loop device while the object
// lives; mounted() is false where this machine will not (no loop devices,
// no privilege, no mkfs.ext4).
class LoopExt4 {
public:
    LoopExt4(const std::string& image, const std::string& at, bool make) : at_(at)
    {
        if (make && !shell("truncate -s 32M " + shell_quoted(image) + " && mkfs.ext4 -q -F " + shell_quoted(image)))
            return;
        mounted_ = shell("mount -o loop" + std::string(make ? "" : ",ro") + " " + shell_quoted(image) + " " +
                         shell_quoted(at));
    }
    ~LoopExt4()
    {
        if (mounted_)
            shell("umount " + shell_quoted(at_));
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// The disk as a crash would leave it right after a mirror said it was done:
// the image of a mounted ext4 copied at once, its journal replayed. Every
// file kobc reported is there whole, with its date (ext4 writes data back
// seconds later: only fsync puts it there in time).
TEST_F(KobcFolders, AfterAMirrorACrashImageHoldsEveryFileWhole)
{
    std::map<std::string, Bytes> files;
    for (unsigned n = 0; n < 12; ++n) {
        std::string name = "F" + std::to_string(n) + ".BIN";
        files[name] = pattern_bytes(1000 + n * 9000, n);
        a.write(name, files[name]);
        set_modified(a.file(name), 1700000000 + 2 * n);
    }
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    TempDir disk, crashed;
    {
        LoopExt4 live(scratch.file("disk.img"), disk.path(), true);
        if (!live.mounted())
            GTEST_SKIP() << "no ext4 on a loop device here";
        KobcRun run = kobc({"mirror", "A:", disk.file("dest")});
        ASSERT_EQ(run.status, 0) << describe(run);
        ASSERT_TRUE(shell("cp --sparse=always " + shell_quoted(scratch.file("disk.img")) + " " +
                          shell_quoted(scratch.file("crash.img"))));
    }
    // e2fsck replays the journal, as mounting after a crash would; 0 or 1
    // (errors corrected) is a disk that mounts.
    int checked = std::system(("e2fsck -fy " + shell_quoted(scratch.file("crash.img")) + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) <= 1) << "e2fsck: " << checked;
    LoopExt4 after(scratch.file("crash.img"), crashed.path(), false);
    ASSERT_TRUE(after.mounted());
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        std::string path = crashed.file("dest/" + name);
        EXPECT_TRUE(read_whole_file(path) == std::string(data.begin(), data.end())) << "not whole";
        EXPECT_EQ(modified(path), modified(a.file(name)));
    }
}

// --- --exclude, --include and --exclude-from ----------------------------------------

const CopyCase filter_cases[] = {
    {"get -r leaves out what a name pattern meets and enters no excluded folder",
     {{"GAMES/G.BAS", "g"}, {"GAMES/OLD.BAK", "o"}, {"GAMES/TMP/T.BAS", "t"}, {"GAMES/SUB/TMP", "f"},
      {"GAMES/SUB/S.BAK", "s"}},
     {}, {"get", "-r", "--exclude=*.bak", "--exclude", "tmp/", "A:GAMES", "games"}, 0, {},
     {{"games/G.BAS", "g"}, {"games/OLD.BAK", ""}, {"games/TMP", ""}, {"games/SUB/TMP", "f"},
      {"games/SUB/S.BAK", ""}}},
    {"an anchored pattern meets the root only", {{"X.BAS", "x"}, {"SUB/X.BAS", "s"}}, {},
     {"get", "-r", "--exclude=/x.bas", "A:", "out"}, 0, {}, {{"out/X.BAS", ""}, {"out/SUB/X.BAS", "s"}}},
    {"a folder a pattern finds is the first part of the path", {{"GAMES/OLD.BAK", "o"}, {"GAMES/G.BAS", "g"}}, {},
     {"get", "-r", "--exclude=/GAMES\\OLD.BAK", "A:*", "out"}, 0, {},
     {{"out/GAMES/G.BAS", "g"}, {"out/GAMES/OLD.BAK", ""}}},
    {"a file named is matched by its name", {{"X.BAS", "x"}, {"Y.BAK", "y"}}, {},
     {"get", "A:X.BAS", "A:Y.BAK", "out", "--exclude=*.BAK"}, 0, {}, {{"out/X.BAS", "x"}, {"out/Y.BAK", ""}}},
    {"rules from a file", {{"X.BAS", "x"}, {"Y.BAK", "y"}, {"LOG/L.TXT", "l"}}, {{"rules", "# mine\n*.bak\nlog/\n"}},
     {"get", "-r", "--exclude-from=rules", "A:", "out"}, 0, {},
     {{"out/X.BAS", "x"}, {"out/Y.BAK", ""}, {"out/LOG/L.TXT", ""}}},
    {"put -r takes the first rule that meets a host name",
     {{"GAMES/", ""}},
     {{"up/keep.bas", "k"}, {"up/drop.bas", "d"}, {"up/notes.txt", "n"}, {"up/games/g.bas", "g"},
      {"up/games/old.bak", "o"}, {"up/games/x.txt", "x"}},
     {"put", "-r", "--include=keep.bas", "--exclude=*.bas", "--exclude=**/*.bak", "up", "A:"}, 0,
     {{"KEEP.BAS", "k"}, {"DROP.BAS", ""}, {"NOTES.TXT", "n"}, {"GAMES/G.BAS", ""}, {"GAMES/OLD.BAK", ""},
      {"GAMES/X.TXT", "x"}},
     {}},
    {"a file named and excluded needs no DOS name", {}, {{"letter to bob.txt", "l"}, {"x.bas", "x"}},
     {"put", "letter to bob.txt", "x.bas", "A:", "--exclude=letter*"}, 0, {{"X.BAS", "x"}}, {}},
    {"put -r compares host names by case", {}, {{"up/a.BAK", "a"}, {"up/b.bak", "b"}},
     {"put", "-r", "--exclude=*.bak", "up", "A:"}, 0, {{"A.BAK", "a"}, {"B.BAK", ""}}, {}},
    {"put -r never enters an excluded folder", {}, {{"up/top.bas", "t"}, {"up/newdir/n.bas", "n"}},
     {"put", "-r", "--exclude=newdir/", "up", "A:"}, 0, {{"TOP.BAS", "t"}, {"NEWDIR", ""}}, {}},
    {"mirror --delete to the drive spares an excluded file", {{"GAMES/OLD.BAK", "o"}, {"GAMES/GONE.BAS", "g"}},
     {{"src/keep.bas", "k"}}, {"mirror", "--delete", "--exclude=*.bak", "src", "A:GAMES"}, 0,
     {{"GAMES/OLD.BAK", "o"}, {"GAMES/GONE.BAS", ""}, {"GAMES/KEEP.BAS", "k"}}, {}},
    {"mirror --delete from the drive spares excluded files and folders", {{"X.BAS", "x"}},
     {{"backup/local.bak", "l"}, {"backup/cache/c.dat", "c"}, {"backup/old.bas", "o"}},
     {"mirror", "--delete", "--exclude=*.bak", "--exclude=cache/", "A:", "backup"}, 0, {},
     {{"backup/X.BAS", "x"}, {"backup/local.bak", "l"}, {"backup/cache/c.dat", "c"}, {"backup/old.bas", ""}}},
    {"an entry excluded at the source keeps its counterpart on the destination", {{"X.BAK", "new"}, {"Y.BAS", "y"}},
     {{"backup/x.bak", "old"}}, {"mirror", "--delete", "--exclude=*.BAK", "A:", "backup"}, 0, {},
     {{"backup/x.bak", "old"}, {"backup/X.BAK", ""}, {"backup/Y.BAS", "y"}}},
    {"a pattern with an open class is refused", {{"X.BAS", "x"}}, {}, {"get", "-r", "--exclude=[x", "A:", "out"}, 2,
     {}, {{"out/X.BAS", ""}}, "--exclude=[x: a \"[\" without its \"]\""},
    {"a missing rules file is refused", {{"X.BAS", "x"}}, {}, {"get", "-r", "--exclude-from=nope", "A:", "out"}, 2,
     {}, {{"out/X.BAS", ""}}, "--exclude-from=nope: cannot be read"},
};

INSTANTIATE_TEST_SUITE_P(Filters, CopyCases, testing::ValuesIn(filter_cases),
                         [](const testing::TestParamInfo<CopyCase>& info) { return test_name(info.param.title); });

// The dry run names what the filters keep out, one line each with the
// rule: what the source holds is left out, what a delete would take is kept.
TEST_F(KobcFolders, TheDryRunSaysWhatEachRuleKeepsOut)
{
    write_all(a, {{"X.BAS", "x"}, {"OLD.BAK", "o"}, {"TMP/T.BAS", "t"}});
    write_all(scratch, {{"backup/keep.bak", "k"}, {"backup/gone.bas", "g"}, {"rules", "tmp/\n"}});
    start_server();
    if (IsSkipped() || HasFatalFailure())
        return;
    KobcRun run = kobc({"mirror", "-n", "--delete", "--exclude=*.bak", "--exclude-from=rules", "A:", "backup"});
    ASSERT_EQ(run.status, 0) << describe(run);
    for (const char* line : {"would leave out A:OLD.BAK  (--exclude=*.bak)\n", "would leave out A:TMP  (rules:1: tmp/)\n",
                             "would keep backup/keep.bak  (--exclude=*.bak)\n", "would get A:X.BAS -> backup/X.BAS",
                             "would delete backup/gone.bas"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << describe(run);
    EXPECT_EQ(run.out.find("T.BAS"), std::string::npos) << describe(run); // an excluded folder is not entered
    EXPECT_TRUE(scratch.exists("backup/gone.bas"));
    EXPECT_FALSE(scratch.exists("backup/X.BAS"));
}

} // namespace
} // namespace e2e

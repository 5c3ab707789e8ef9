// kobc against a server that lies (tests/support/scripted_server.h): names
// that would lead out of the destination or reach the terminal, two names
// that become one, finds that never advance or never end, a listing cut at
// the server's limit. Beside DEST lies a canary that must never change,
// and every row checks DEST and the drive to the byte.

#include "e2e/kobc_run.h"
#include "platform/dos/dos_aliases.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

namespace e2e {
namespace {

using test_support::FindLie;
using test_support::Script;
using test_support::ScriptedFolder;
using test_support::ScriptedServer;
using test_support::file_entry;
using test_support::folder_entry;
using test_support::packed;
using test_support::raw_packed;

using Files = std::map<std::string, std::string>; // path below a folder -> content ("/" at the end: a folder)

constexpr char canary_text[] = "the canary beside DEST";

// Everything below `top`: files with their content, folders and links
// with a "/" or "@" after their path.
Files tree_of(const std::string& top)
{
    Files files;
    std::error_code error;
    if (!std::filesystem::exists(top, error))
        return files;
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string below = std::filesystem::relative(it->path(), top, error).string();
        if (it->is_symlink(error))
            files[below + "@"] = "";
        else if (it->is_directory(error))
            files[below + "/"] = "";
        else
            files[below] = ::read_whole_file(it->path().string());
    }
    return files;
}

// The drive as the scripted server holds it: every folder's files by name.
Files drive_of(const ScriptedServer& server)
{
    Files files;
    for (const auto& [folder, listing] : server.folders()) {
        for (const test_support::ScriptedEntry& entry : listing.entries) {
            std::string name(entry.name.begin(), entry.name.end());
            std::string path = (folder.empty() ? "" : folder + "\\") + name;
            files[path] = entry.attribute & 0x10 ? "<dir>" : entry.content;
        }
    }
    return files;
}

std::string eleven(const std::string& dos_name)
{
    test_support::ScriptedName name = packed(dos_name);
    return std::string(name.begin(), name.end());
}

class KobcLies : public testing::Test {
protected:
    TempDir home; // kobc runs here: DEST is home/dest, the canary home/CANARY.TXT

    void SetUp() override
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
        home.write("CANARY.TXT", canary_text);
    }

    KobcRun kobc(const ScriptedServer& server, std::vector<std::string> arguments, RunOptions options = {})
    {
        arguments.insert(arguments.begin(), server.line_option());
        return run_kobc(home, arguments, options);
    }

    // Nothing but DEST and the canary beside it, the canary as it was.
    void expect_canary_alone(const KobcRun& run)
    {
        EXPECT_EQ(::read_whole_file(home.file("CANARY.TXT")), canary_text) << describe(run);
        for (const std::string& name : home.names())
            EXPECT_TRUE(name == "CANARY.TXT" || name == "dest" || name == "src") << name << "\n" << describe(run);
    }
};

struct LieCase {
    const char* title;
    std::vector<test_support::ScriptedEntry> root; // the drive's root
    std::map<std::string, ScriptedFolder> below;   // its folders
    Files dest_before;
    std::vector<std::string> command;
    int status;
    Files dest_after; // all of DEST afterwards
    const char* err_has;
    FindLie lie = FindLie::none;
};

const std::string escape = "\x1b";

const LieCase lie_cases[] = {
    {"a name with a slash is left out and the rest goes on",
     {file_entry(raw_packed("../X"), "evil"), file_entry(packed("OK.TXT"), "ok")}, {}, {},
     {"get", "A:*", "dest"}, 1, {{"OK.TXT", "ok"}}, "A:../X: the name holds a \"/\""},
    {"get -r never makes a folder whose name leads out",
     {folder_entry(raw_packed("../EDIR"), "EDIR"), file_entry(packed("OK.TXT"), "ok")},
     {{"EDIR", {{file_entry(packed("E2.TXT"), "e2")}}}}, {}, {"get", "-r", "A:", "dest"}, 1, {{"OK.TXT", "ok"}},
     "A:../EDIR: the name holds a \"/\""},
    {"mirror leaves out a name that leads out and deletes nothing it stands for",
     {file_entry(raw_packed("..\\..\\/E2"), "evil"), file_entry(packed("OK.TXT"), "ok")}, {},
     {{"OK.TXT", "old"}}, {"mirror", "A:", "dest"}, 1, {{"OK.TXT", "ok"}}, "the name holds a \"/\""},
    {"control bytes in a name are refused and shown escaped",
     {file_entry(raw_packed("A" + escape + "]2;X"), "evil"), file_entry(raw_packed(std::string("B\x07") + "       TXT"), "bell"),
      file_entry(packed("OK.TXT"), "ok")},
     {}, {}, {"get", "A:*", "dest"}, 1, {{"OK.TXT", "ok"}}, "kobc: A:A\\x1b]2;X: the name holds a control character"},
    {"a NUL in a name is refused", {file_entry(raw_packed(std::string("N\0L", 3)), "nul"), file_entry(packed("OK.TXT"), "ok")},
     {}, {}, {"get", "A:*", "dest"}, 1, {{"OK.TXT", "ok"}}, "A:N\\x00L: the name holds a control character"},
    {"two names that become one: the second is refused, never written over the first",
     {file_entry(raw_packed("\x87\x54      TXT"), "first"), file_entry(raw_packed("\xFA\x4A      TXT"), "second")}, {},
     {}, {"mirror", "--delete", "A:", "dest"}, 1, {{"\xE2\x85\xA0.TXT", "first"}},
     "kobc: A:\xE2\x85\xA0.TXT (FA 4A 2E 54 58 54): becomes dest/\xE2\x85\xA0.TXT here, as A:\xE2\x85\xA0.TXT (87 54 2E 54 58 "
     "54) does"},
    {"twins in a get of a pattern", {file_entry(raw_packed("\x87\x54      TXT"), "first"),
                                     file_entry(raw_packed("\xFA\x4A      TXT"), "second")},
     {}, {{"\xE2\x85\xA0.TXT", "before"}}, {"get", "A:*.TXT", "dest"}, 1, {{"\xE2\x85\xA0.TXT", "first"}},
     "never written over it"},
    {"a directory whose name a change of directory cannot carry is never entered nor made",
     {folder_entry(packed("A"), "A"), folder_entry(raw_packed("A!B"), "AB")},
     {{"A", {{file_entry(packed("X.TXT"), "a")}}}, {"AB", {{file_entry(packed("Y.TXT"), "b")}}}}, {},
     {"get", "-r", "A:", "dest"}, 1, {{"A/", ""}, {"A/X.TXT", "a"}}, "A:A!B: a change of directory cannot carry"},
    {"a find that never advances ends the get with a message",
     {file_entry(packed("A.TXT"), "a"), file_entry(packed("B.TXT"), "b")}, {}, {}, {"get", "A:*", "dest"}, 1, {},
     "answered entry 0 when asked from entry 1 (it does not advance)", FindLie::never_advances},
    {"a find that never advances deletes nothing",
     {file_entry(packed("A.TXT"), "a")}, {}, {{"KEEP.TXT", "k"}}, {"mirror", "--delete", "A:", "dest"}, 1,
     {{"KEEP.TXT", "k"}}, "(it does not advance)", FindLie::never_advances},
    {"a find that never ends stops at the most a drive lists", {}, {}, {{"KEEP.TXT", "k"}},
     {"mirror", "--delete", "A:", "dest"}, 1, {{"KEEP.TXT", "k"}}, "beyond the 256 a drive lists",
     FindLie::never_ends},
};

class LieCases : public KobcLies, public testing::WithParamInterface<LieCase> {};

TEST_P(LieCases, EndAsTheyShould)
{
    const LieCase& c = GetParam();
    Script script;
    script.folders[""].entries = c.root;
    for (const auto& [name, folder] : c.below)
        script.folders[name] = folder;
    script.find_lie = c.lie;
    ScriptedServer server(script);
    ASSERT_TRUE(server.listening());
    home.make_dir("dest");
    for (const auto& [path, content] : c.dest_before)
        home.write("dest/" + path, content);
    Files drive_before = drive_of(server);

    KobcRun run = kobc(server, c.command);
    EXPECT_EQ(run.status, c.status) << describe(run);
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << describe(run);
    EXPECT_EQ(run.err.find(escape), std::string::npos) << describe(run); // nothing the terminal obeys
    EXPECT_EQ(run.out.find(escape), std::string::npos) << describe(run);
    EXPECT_EQ(tree_of(home.file("dest")), c.dest_after) << describe(run);
    EXPECT_EQ(drive_of(server), drive_before);
    expect_canary_alone(run);
}

INSTANTIATE_TEST_SUITE_P(Lies, LieCases, testing::ValuesIn(lie_cases),
                         [](const testing::TestParamInfo<LieCase>& info) { return test_name(info.param.title); });

TEST_F(KobcLies, AFindThatNeverAdvancesEndsLsWithAMessage)
{
    Script script;
    script.folders[""].entries = {file_entry(packed("A.TXT"), "a"), file_entry(packed("B.TXT"), "b")};
    script.find_lie = FindLie::never_advances;
    ScriptedServer server(script);
    KobcRun run = kobc(server, {"ls", "A:"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_NE(run.err.find("(it does not advance): the listing ends there"), std::string::npos) << describe(run);
    EXPECT_LT(server.count(0x2C), 10u);
}

// Whatever the locale, a name the server sends never reaches the terminal
// as bytes it would obey: ls, get and mirror print it escaped.
TEST_F(KobcLies, NamesWithControlBytesArePrintedEscapedInEveryLocale)
{
    Script script;
    script.folders[""].entries = {file_entry(raw_packed("A" + escape + "[2J"), "evil"),
                                  file_entry(raw_packed(std::string("\x9B") + "1m"), "csi")}; // no Shift-JIS
    ScriptedServer server(script);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        RunOptions options{.environment = {{"LC_ALL", locale}}};
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"ls", "A:"}, {"get", "A:*", "dest"}, {"mirror", "-n", "A:", "dest"}}) {
            KobcRun run = kobc(server, command, options);
            bool named = (run.out + run.err).find("A\\x1b[2J") != std::string::npos;
            EXPECT_TRUE(named) << describe(run);
            EXPECT_EQ(run.out.find(escape), std::string::npos) << describe(run);
            EXPECT_EQ(run.err.find(escape), std::string::npos) << describe(run);
        }
    }
    EXPECT_EQ(tree_of(home.file("dest")), Files{});
    expect_canary_alone({});
}

// A listing as long as the server's limit may be cut: kobc says so for ls,
// get and mirror, and mirror deletes nothing there, either way.
TEST_F(KobcLies, AListingAtTheServersLimitIsSaidToBeCutAndNothingIsDeletedThere)
{
    Script script;
    for (int i = 1; i <= 6; ++i)
        script.folders[""].entries.push_back(file_entry(packed("F" + std::to_string(i) + ".TXT"), "f"));
    script.max_files = 4; // as kob -F4: F5 and F6 are not listed
    ScriptedServer server(script);
    home.make_dir("dest");
    for (int i = 1; i <= 6; ++i)
        home.write("dest/F" + std::to_string(i) + ".TXT", "f");
    Files dest_before = tree_of(home.file("dest"));
    Files drive_before = drive_of(server);
    const char* cut = "the drive lists 4 entries, the most the server lists";

    KobcRun ls = kobc(server, {"ls", "--max-files=4", "A:"});
    EXPECT_EQ(ls.status, 0) << describe(ls);
    EXPECT_NE(ls.err.find(std::string("kobc: A: ") + cut), std::string::npos) << describe(ls);
    KobcRun get = kobc(server, {"get", "--max-files=4", "A:*.TXT", "dest"});
    EXPECT_EQ(get.status, 0) << describe(get);
    EXPECT_NE(get.err.find(cut), std::string::npos) << describe(get);
    KobcRun mirror = kobc(server, {"mirror", "--delete", "--max-files=4", "A:", "dest"});
    EXPECT_EQ(mirror.status, 0) << describe(mirror);
    EXPECT_NE(mirror.err.find("; nothing is deleted there"), std::string::npos) << describe(mirror);
    EXPECT_EQ(tree_of(home.file("dest")), dest_before) << describe(mirror);

    // An empty source: every entry of the drive is one it lacks, and none
    // is deleted. (A file to put would not fit: a new file in a folder
    // listed at the limit goes unlisted.)
    home.make_dir("src");
    KobcRun back = kobc(server, {"mirror", "--delete", "--max-files=4", "src", "A:"});
    EXPECT_EQ(back.status, 0) << describe(back);
    EXPECT_NE(back.err.find("; nothing is deleted there"), std::string::npos) << describe(back);
    EXPECT_EQ(server.count(0x2E), 0u); // no delete was asked
    EXPECT_EQ(drive_of(server), drive_before);
    // Below the limit the listing is whole: ls says nothing.
    KobcRun whole = kobc(server, {"ls", "A:"});
    EXPECT_EQ(whole.err, "") << describe(whole);
    expect_canary_alone(back);
}

// A long host name and its alias are one entry, both ways.
TEST_F(KobcLies, AHostNameAndItsAliasOnTheDriveAreOneEntry)
{
    std::string alias = dos_alias("letter to bob.txt", 0);
    Script script;
    script.folders[""].entries = {file_entry(packed(alias), "letter"), file_entry(packed("OLD.TXT"), "old")};
    ScriptedServer server(script);
    home.make_dir("src");
    home.write("src/letter to bob.txt", "letter");
    KobcRun put = kobc(server, {"mirror", "--delete", "src", "A:"});
    EXPECT_NE(put.out.find("delete A:OLD.TXT"), std::string::npos) << describe(put);
    EXPECT_EQ(put.out.find("delete A:" + alias), std::string::npos) << describe(put);
    EXPECT_EQ(drive_of(server), (Files{{eleven(alias), "letter"}}));

    home.make_dir("dest");
    home.write("dest/letter to bob.txt", "letter");
    home.write("dest/gone.txt", "g");
    KobcRun get = kobc(server, {"mirror", "--delete", "A:", "dest"});
    EXPECT_EQ(get.status, 0) << describe(get);
    // The host name stands for the drive's entry: it is what the mirror
    // keeps up to date, and no second copy comes under the alias.
    EXPECT_EQ(tree_of(home.file("dest")), (Files{{"letter to bob.txt", "letter"}})) << describe(get);
    script.folders[""].entries = {file_entry(packed(alias), "letter, again")};
    ScriptedServer changed(script);
    KobcRun again = kobc(changed, {"mirror", "--delete", "A:", "dest"});
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(tree_of(home.file("dest")), (Files{{"letter to bob.txt", "letter, again"}})) << describe(again);
    expect_canary_alone(get);
}

// A bad destination anywhere on the command line: nothing is sent.
TEST_F(KobcLies, ACommandWithOneBadDestinationSendsNothing)
{
    Script script;
    script.folders[""].entries = {file_entry(packed("X.TXT"), "x")};
    ScriptedServer server(script);
    home.write("one.bas", "1");
    home.write("two.bas", "2");
    home.write("b d.bas", "3");
    home.make_dir("src");
    const std::vector<std::vector<std::string>> commands = {
        {"put", "one.bas", "D:"},
        {"put", "one.bas", "two.bas", "D:"},
        {"put", "one.bas", "A:BAD NAME.BAS"},
        {"put", "one.bas", "b d.bas", "A:"},
        {"put", "one.bas", "src/../one.bas", "A:"}, // two files that become one name
        {"get", "A:X.TXT", "A:BAD NAME", "dest"},
        {"get", "A:X.TXT", "D:X.TXT", "dest"},
        {"mirror", "src", "D:"},
        {"mirror", "--no-clobber", "A:", "dest"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1] + " " + command[2]);
        KobcRun run = kobc(server, command);
        EXPECT_EQ(run.status, 2) << describe(run);
        EXPECT_EQ(server.requests(), std::vector<uint8_t>{}) << describe(run);
    }
    EXPECT_EQ(drive_of(server), (Files{{eleven("X.TXT"), "x"}}));
    EXPECT_FALSE(home.exists("dest"));
}

// In mirror -n is --dry-run, as rsync has it: nothing written, nothing
// deleted, each action with its reason and a total.
TEST_F(KobcLies, MirrorDashNIsADryRunThatTellsWhy)
{
    Script script;
    script.folders[""].entries = {file_entry(packed("NEW.TXT"), "new"), file_entry(packed("SIZE.TXT"), "longer")};
    ScriptedServer server(script);
    home.make_dir("dest");
    home.write("dest/SIZE.TXT", "short");
    home.write("dest/OLD.TXT", "old");
    Files before = tree_of(home.file("dest"));
    KobcRun run = kobc(server, {"mirror", "-n", "--delete", "A:", "dest"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "would get A:NEW.TXT -> dest/NEW.TXT  3 bytes  (dest/NEW.TXT is missing)\n"
                       "would get A:SIZE.TXT -> dest/SIZE.TXT  6 bytes  (sizes differ: 5 and 6 bytes)\n"
                       "would delete dest/OLD.TXT  (the drive lists nothing it stands for)\n"
                       "would copy 2 files, 9 bytes, and delete 1; nothing was done\n");
    EXPECT_EQ(tree_of(home.file("dest")), before);
    EXPECT_EQ(server.count(0x21), 0u); // nothing opened
    EXPECT_EQ(server.count(0x2E), 0u);

    home.make_dir("src");
    home.write("src/new.txt", "n");
    KobcRun back = kobc(server, {"mirror", "-rn", "--delete", "src", "A:"});
    EXPECT_EQ(back.status, 0) << describe(back);
    EXPECT_NE(back.out.find("would delete A:SIZE.TXT  (the source holds nothing that stands for it)"),
              std::string::npos)
        << describe(back);
    EXPECT_EQ(server.count(0x20), 0u); // nothing created
    EXPECT_EQ(server.count(0x2E), 0u);
    EXPECT_EQ(drive_of(server), (Files{{eleven("NEW.TXT"), "new"}, {eleven("SIZE.TXT"), "longer"}}));
    expect_canary_alone(back);
}

// SIGINT and SIGTERM end kobc in the middle of a listing, not after it:
// between two slow answers, and in the wait for an answer that never comes
// (kobc's own timeout is longer than the wait the test allows for).
TEST_F(KobcLies, ASignalEndsKobcWhileItLists)
{
    struct Pace {
        int delay_ms;
        size_t finds_before; // seen before the signal
    };
    for (Pace pace : {Pace{20, 3}, Pace{120000, 1}}) {
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(pace.delay_ms) + " ms answers");
            Script script;
            for (int i = 0; i < 200; ++i)
                script.folders[""].entries.push_back(file_entry(packed("F" + std::to_string(i) + ".TXT"), "f"));
            script.answer_delay_ms = pace.delay_ms;
            ScriptedServer server(script);
            bool sent = false;
            RunOptions options;
            options.while_running = [&](pid_t pid) {
                if (server.count(0x2C) < pace.finds_before)
                    return false;
                ::kill(pid, signal);
                sent = true;
                return true;
            };
            KobcRun run = kobc(server, {"--timeout=3000", "mirror", "--delete", "A:", "dest"}, options);
            ASSERT_TRUE(sent);
            EXPECT_EQ(run.status, 130) << describe(run);
            EXPECT_NE(run.err.find("stopped while the drive was listed"), std::string::npos) << describe(run);
            EXPECT_LT(server.count(0x2C), 200u);
            EXPECT_EQ(tree_of(home.file("dest")), Files{});
        }
    }
}

} // namespace
} // namespace e2e

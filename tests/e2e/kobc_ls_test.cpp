// kobc ls against the real server on a pseudo-terminal: every form a user
// types (a folder with and without its "\", -d, a file, a pattern, a name
// that is no 8.3 name, Shift-JIS with a 5Ch trail byte, "..") in the C and
// a UTF-8 locale, sizes as ls -h writes them, and --json read back by a
// strict JSON reader; against a scripted server, names with control
// bytes, quotes and bytes that are no Shift-JIS, and a listing cut at the
// server's limit.

#include "kobc/kobc_ls_sizes.h"
#include "e2e/fixture.h"
#include "e2e/kobc_run.h"
#include "platform/dos/dos_aliases.h"
#include "support/json_object.h"
#include "support/scripted_server.h"

#include <algorithm>
#include <regex>

namespace e2e {
namespace {

using test_support::JsonObject;
using test_support::JsonValue;

constexpr const char* locales[] = {"C", "C.UTF-8"};

// The server on a pseudo-terminal of its own making, and kobc on it.
class KobcLs : public ServedDrives {
protected:
    TempDir scratch;
    std::string line_path;

    void start_server()
    {
        if (kobc_binary().empty())
            GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
        start({.host_options = {"--line=pty"}});
        if (HasFatalFailure())
            return;
        line_path = line_shown_by(*server);
        ASSERT_FALSE(line_path.empty()) << server->console();
    }

    KobcRun kobc(std::vector<std::string> arguments, const char* locale = "C")
    {
        arguments.insert(arguments.begin(), "--line=" + line_path);
        return run_kobc(scratch, arguments, {.environment = {{"LC_ALL", locale}}});
    }
};

// The names of ls's lines, sorted; a line that is no entry line fails.
std::vector<std::string> listed_names(const std::string& out)
{
    static const std::regex entry_line("[-dv][-r][-h][-s][-a]  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +\\S+  (.+)");
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        std::smatch match;
        std::string line = out.substr(from, end - from);
        if (std::regex_match(line, match, entry_line))
            names.push_back(match[1]);
        else
            ADD_FAILURE() << "no entry line: " << line;
    }
    EXPECT_EQ(from, out.size()) << "the listing does not end with a line end: " << out;
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Each line of ls --json, read by the strict reader; a line that is no
// JSON object fails.
std::vector<JsonObject> json_lines(const std::string& out)
{
    std::vector<JsonObject> objects;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        JsonObject object;
        std::string reason;
        std::string line = out.substr(from, end - from);
        if (test_support::parse_json_object(line, object, reason))
            objects.push_back(object);
        else
            ADD_FAILURE() << "no JSON object: " << reason << ": " << line;
    }
    EXPECT_EQ(from, out.size()) << "the output does not end with a line end: " << out;
    return objects;
}

std::string text_of(const JsonObject& object, const std::string& key)
{
    auto found = object.find(key);
    if (found == object.end() || found->second.kind != JsonValue::Kind::string) {
        ADD_FAILURE() << "no string " << key;
        return "";
    }
    return found->second.text;
}

// The object whose "name" is `name`; fails when there is not exactly one.
JsonObject entry_named(const std::vector<JsonObject>& objects, const std::string& name)
{
    auto same = [&](const JsonObject& object) { return text_of(object, "name") == name; };
    EXPECT_EQ(std::count_if(objects.begin(), objects.end(), same), 1) << name;
    auto found = std::find_if(objects.begin(), objects.end(), same);
    return found == objects.end() ? JsonObject{} : *found;
}

const std::vector<std::string> json_keys = {"attributes", "date", "directory", "dos", "name", "size", "time"};

std::vector<std::string> keys_of(const JsonObject& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
        keys.push_back(key);
    return keys;
}

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 0x0F];
    }
    return hex;
}

const std::string hyou_keisan = "\xe8\xa1\xa8\xe8\xa8\x88\xe7\xae\x97"; // 表計算: 表 is 95 5C in Shift-JIS
const std::string nikki = "\xe6\x97\xa5\xe8\xa8\x98";                 // 日記

struct LsCase {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> listed; // the names, in any order
    const char* message = "";        // the start of standard error after "kobc: "; empty: none
};

TEST_F(KobcLs, EachFormListsWhatItNames)
{
    a.make_dir("GAMES");
    a.write("GAMES/X.BAS", "10 PRINT");
    a.write("GAMES/BIG.BIN", std::string(1500, 'b'));
    a.write("GAMES.BAS", "g");
    a.write("README", "r");
    a.write("README.TXT", "rt");
    a.make_dir("My Programs");
    a.write("My Programs/A.TXT", "a");
    a.make_dir(hyou_keisan);
    a.write(hyou_keisan + "/DATA.TXT", "d");
    a.make_dir("EMPTY");
    start_server();
    const std::string alias = dos_alias("My Programs", 0);
    const std::vector<std::string> root = {"EMPTY", "GAMES", "GAMES.BAS", alias, "README", "README.TXT", hyou_keisan};
    const std::vector<std::string> games = {".", "..", "BIG.BIN", "X.BAS"};
    const LsCase cases[] = {
        {{}, 0, root},
        {{"A:"}, 0, root},
        {{"-d"}, 0, root}, // no name: nothing but the directory to show
        // A folder lists what it holds, with its "\" or without.
        {{"A:GAMES"}, 0, games},
        {{"A:GAMES\\"}, 0, games},
        {{"a:games/"}, 0, games},
        {{"A:\\GAMES"}, 0, games},
        {{"A:EMPTY"}, 0, {".", ".."}},
        {{"A:My Programs"}, 0, {".", "..", "A.TXT"}},
        {{"A:" + hyou_keisan}, 0, {".", "..", "DATA.TXT"}},
        {{"A:GAMES\\.."}, 0, root},
        {{"A:GAMES\\."}, 0, games},
        {{"A:GAMES."}, 0, games}, // as DOS reads it: GAMES
        // -d: the entry itself.
        {{"-d", "A:GAMES"}, 0, {"GAMES"}},
        {{"A:GAMES\\", "-d"}, 0, {"GAMES"}},
        {{"--directory", "A:\\GAMES\\"}, 0, {"GAMES"}},
        {{"-d", "A:My Programs"}, 0, {alias}},
        {{"-d", "A:" + hyou_keisan}, 0, {hyou_keisan}},
        {{"-d", "A:GAMES\\.."}, 0, {".."}},
        // A file is that file alone, whatever else its name matches.
        {{"A:README"}, 0, {"README"}},
        {{"a:readme.txt"}, 0, {"README.TXT"}},
        {{"A:GAMES.BAS"}, 0, {"GAMES.BAS"}},
        {{"-d", "A:GAMES\\X.BAS"}, 0, {"X.BAS"}},
        // A pattern lists its matches and enters none.
        {{"A:G*"}, 0, {"GAMES", "GAMES.BAS"}},
        {{"-d", "A:G*"}, 0, {"GAMES", "GAMES.BAS"}},
        {{"A:GAMES\\*.BAS"}, 0, {"X.BAS"}},
        // A name that names nothing is matched as DOS DIR takes it: without a
        // dot, any extension.
        {{"A:GAMES\\BIG"}, 0, {"BIG.BIN"}},
        {{"A:NOSUCH"}, 1, {}, "A:NOSUCH: no entry on the drive matches"},
        {{"A:NOSUCH\\"}, 1, {}, "A:NOSUCH\\: no such directory on the drive"},
        {{"A:GAMES\\X.BAS\\"}, 1, {}, "A:GAMES\\X.BAS\\: "},
        // An empty drive is said, once named.
        {{"B:"}, 0, {}, "the directory of drive B: is empty"},
        {{"b:"}, 0, {}, "the directory of drive B: is empty"},
        {{"B:*.*"}, 0, {}, "B:*.*: the directory is empty"},
        {{"B:X.*"}, 1, {}, "B:X.*: no entry on the drive matches"},
    };
    for (const char* locale : locales) {
        for (const LsCase& test : cases) {
            std::vector<std::string> arguments = test.arguments;
            arguments.insert(arguments.begin(), "ls");
            SCOPED_TRACE(testing::PrintToString(arguments) + " in " + locale);
            KobcRun run = kobc(arguments, locale);
            EXPECT_EQ(run.status, test.status) << describe(run);
            EXPECT_EQ(listed_names(run.out), sorted(test.listed)) << describe(run);
            if (*test.message == '\0')
                EXPECT_EQ(run.err, "") << describe(run);
            else
                EXPECT_EQ(run.err.rfind(std::string("kobc: ") + test.message, 0), 0u) << describe(run);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), *test.message ? 1 : 0) << describe(run);
            // The drive is where the command found it.
            EXPECT_EQ(listed_names(kobc({"ls"}).out), sorted(root));
        }
    }
}

TEST(KobcLsSizes, RoundUpAsLsDoes)
{
    // What GNU ls -lh prints for files of these sizes.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"},           {1, "1"},          {1023, "1023"},      {1024, "1.0K"},     {1025, "1.1K"},
        {1126, "1.1K"},     {1127, "1.2K"},    {10239, "10K"},      {10240, "10K"},     {10241, "11K"},
        {102400, "100K"},   {1047552, "1023K"}, {1047553, "1.0M"},  {1048575, "1.0M"},  {1048576, "1.0M"},
        {1153433, "1.1M"},  {5000000, "4.8M"}, {16777215, "16M"},   {4294967295u, "4.0G"},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(kobc::human_size(bytes), shown) << bytes;
}

TEST_F(KobcLs, HumanSizesStandInANarrowColumnAndJsonKeepsBytes)
{
    for (size_t size : {0, 1023, 1024, 1025, 10239})
        a.write("F" + std::to_string(size) + ".BIN", std::string(size, 'x'));
    a.make_dir("SUB");
    start_server();
    KobcRun run = kobc({"ls", "-h"});
    ASSERT_EQ(run.status, 0) << describe(run);
    for (const char* line : {"      0  F0.BIN\n", "   1023  F1023.BIN\n", "   1.0K  F1024.BIN\n", "   1.1K  F1025.BIN\n",
                             "    10K  F10239.BIN\n", "  <DIR>  SUB\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    KobcRun long_form = kobc({"ls", "--human-readable", "A:F1025.BIN"});
    EXPECT_NE(long_form.out.find("   1.1K  F1025.BIN\n"), std::string::npos) << describe(long_form);
    // Without -h, bytes; --json keeps bytes with -h.
    EXPECT_NE(kobc({"ls", "A:F1025.BIN"}).out.find("        1025  F1025.BIN\n"), std::string::npos);
    std::vector<JsonObject> objects = json_lines(kobc({"ls", "-h", "--json", "A:F1025.BIN"}).out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["size"].text, "1025");
}

TEST_F(KobcLs, LsOptionsAreLsOwn)
{
    start_server();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* err_starts; // "" for none
        const char* out_starts;
    };
    const Case cases[] = {
        {{"df", "-d"}, 2, "kobc: -d is an option of ls", ""},
        {{"get", "--json", "A:X.TXT"}, 2, "kobc: --json is an option of ls", ""},
        {{"rm", "--human-readable", "A:X.TXT"}, 2, "kobc: --human-readable is an option of ls", ""},
        // -h is ls's sizes after ls, the help elsewhere; --help is the help.
        {{"df", "-h"}, 0, "", "usage: kobc"},
        {{"ls", "--help"}, 0, "", "usage: kobc"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        KobcRun run = kobc(test.arguments);
        EXPECT_EQ(run.status, test.status) << describe(run);
        EXPECT_EQ(run.err.rfind(test.err_starts, 0), 0u) << describe(run);
        EXPECT_EQ(run.out.rfind(test.out_starts, 0), 0u) << describe(run);
    }
}

TEST_F(KobcLs, JsonReadsBackInEveryLocale)
{
    a.write(nikki + ".txt", "diary"); // 日記.TXT on the drive: 93 FA 8B 4C
    a.write("README.TXT", "12345");
    a.write("DATA.BIN", std::string(300, 'd'));
    a.make_dir("SUB");
    start_server();
    ASSERT_EQ(kobc({"touch", "A:README.TXT", "2001-02-03", "04:05:06"}).status, 0);
    ASSERT_EQ(kobc({"attr", "A:DATA.BIN", "+r"}).status, 0);
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        KobcRun run = kobc({"ls", "--json"}, locale);
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.err, "");
        std::vector<JsonObject> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), 4u) << run.out;
        for (const JsonObject& object : objects)
            EXPECT_EQ(keys_of(object), json_keys) << run.out;

        JsonObject diary = entry_named(objects, nikki + ".TXT");
        EXPECT_EQ(diary["dos"].text, "93fa8b4c2e545854");
        EXPECT_EQ(diary["size"].kind, JsonValue::Kind::number);
        EXPECT_EQ(diary["size"].number, 5);
        EXPECT_EQ(diary["directory"].kind, JsonValue::Kind::boolean);
        EXPECT_FALSE(diary["directory"].boolean);
        EXPECT_EQ(diary["attributes"].text, "----a");

        JsonObject readme = entry_named(objects, "README.TXT");
        EXPECT_EQ(readme["date"].text, "2001-02-03");
        EXPECT_EQ(readme["time"].text, "04:05:06");
        EXPECT_EQ(readme["dos"].text, hex_of("README.TXT"));
        EXPECT_EQ(entry_named(objects, "DATA.BIN")["attributes"].text, "-r--a");
        EXPECT_EQ(entry_named(objects, "DATA.BIN")["size"].number, 300);
        JsonObject sub = entry_named(objects, "SUB");
        EXPECT_TRUE(sub["directory"].boolean);
        EXPECT_EQ(sub["attributes"].text, "d----");

        // A folder's contents, and a name given back as the JSON gave it.
        std::vector<JsonObject> inside = json_lines(kobc({"ls", "--json", "A:SUB"}, locale).out);
        ASSERT_EQ(inside.size(), 2u);
        EXPECT_EQ(entry_named(inside, "..")["dos"].text, "2e2e");
        KobcRun again = kobc({"ls", "--json", "A:" + text_of(diary, "name")}, locale);
        EXPECT_EQ(json_lines(again.out).size(), 1u) << describe(again);
    }
}

// A scripted server lists what no real one would: the JSON still reads
// back, each name as ls shows it, its bytes exact in "dos".
TEST(KobcLsScripted, JsonOfNamesWithControlBytesQuotesAndNoShiftJis)
{
    if (kobc_binary().empty())
        GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    using test_support::file_entry;
    using test_support::raw_packed;
    struct NameCase {
        std::string eleven; // packed, as listed
        std::string dos;    // unpacked
        std::string shown;  // as a UTF-8 terminal shows it
    };
    const NameCase names[] = {
        {"\x1b[2JX   TXT", "\x1b[2JX.TXT", "\\x1b[2JX.TXT"},
        {"Q\"B\\C   TXT", "Q\"B\\C.TXT", "Q\"B\\C.TXT"},
        {"BEL\x07\x7f   \x0d\x0a\x09", "BEL\x07\x7f.\x0d\x0a\x09", "BEL\\x07\\x7f.\\x0d\\x0a\\x09"},
        {"\x95\x5c\x80     BIN", "\x95\x5c\x80.BIN", "\\x95\\\\x80.BIN"}, // no Shift-JIS: every byte as it is
        {"\x95\x5c      BIN", "\x95\x5c.BIN", "\xe8\xa1\xa8.BIN"},        // 表
    };
    test_support::Script script;
    for (const NameCase& name : names)
        script.folders[""].entries.push_back(file_entry(raw_packed(name.eleven), "x"));
    test_support::ScriptedServer server(script);
    ASSERT_TRUE(server.listening());
    TempDir home;
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        KobcRun run = run_kobc(home, {server.line_option(), "ls", "--json"}, {.environment = {{"LC_ALL", locale}}});
        ASSERT_EQ(run.status, 0) << describe(run);
        std::vector<JsonObject> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), std::size(names)) << run.out;
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(text_of(objects[i], "name"), names[i].shown) << i;
            EXPECT_EQ(text_of(objects[i], "dos"), hex_of(names[i].dos)) << i;
        }
        for (char c : run.out)
            EXPECT_TRUE(c == '\n' || static_cast<uint8_t>(c) >= 0x20) << describe(run);
    }
}

// A folder listed by what it holds keeps the warning of a listing that
// may be cut, in text and in JSON alike.
TEST(KobcLsScripted, AFolderCutAtTheServersLimitIsSaidSo)
{
    if (kobc_binary().empty())
        GTEST_SKIP() << "no kobc binary: set KOBC_BINARY";
    using test_support::file_entry;
    using test_support::folder_entry;
    using test_support::packed;
    test_support::Script script;
    script.folders[""].entries = {folder_entry(packed("GAMES"), "GAMES"), file_entry(packed("X.TXT"), "x")};
    for (int i = 1; i <= 6; ++i)
        script.folders["GAMES"].entries.push_back(file_entry(packed("G" + std::to_string(i) + ".BAS"), "g"));
    script.max_files = 4;
    test_support::ScriptedServer server(script);
    ASSERT_TRUE(server.listening());
    TempDir home;
    for (const char* form : {"", "--json"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> arguments = {server.line_option(), "--max-files=4", "ls", "A:GAMES"};
        if (*form)
            arguments.push_back(form);
        KobcRun run = run_kobc(home, arguments);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << describe(run);
        EXPECT_NE(run.out.find("G4.BAS"), std::string::npos) << describe(run);
        EXPECT_EQ(run.err.rfind("kobc: A:GAMES: the drive lists 4 entries, the most the server lists", 0), 0u)
            << describe(run);
    }
}

} // namespace
} // namespace e2e

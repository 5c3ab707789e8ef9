// kobc's include and exclude rules on their own: which path each pattern
// meets, on the host side and on the drive side, and which rule decides.

#include "kobc/kobc_filter.h"

#include "e2e/kobc_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace kobc {
namespace {

// Hands patterns to add_filter_rule and checks what excluding_rule and deciding_rule then answer,
// with no server or kobc process involved. The table of cases drives one parameterised test, which
// gives each row a rule set holding a single exclude rule, so that a rule coming back means the
// pattern met the path. The plain tests after it cover what one pattern cannot show: the order of
// rules, the cost of many stars, refused patterns and rules read from a file. A rule set is filled
// before it is asked, and no test shares one with another.
struct MatchCase {
    const char* title;
    const char* pattern;
    // Parts are divided by "/" on the drive side too; only patterns are written with a backslash.
    const char* path; // below the transfer's root
    bool directory;
    // Picks the comparison of case and the meaning of a backslash: an escape on the host, a folder
    // separator on the drive.
    FilterSide side;
    bool matches;
};

constexpr FilterSide host = FilterSide::host;
constexpr FilterSide drive = FilterSide::drive;

// Backslashes are doubled for C++, so "a\\*" is the three characters a\*. The Japanese names are
// spelled as UTF-8 bytes: E6 97 A5 is one character, which a single "?" has to take whole. A hex
// escape runs on through any hex digit after it, so split the literal if a name goes on with one.
const MatchCase match_cases[] = {
    {"a name pattern meets the last part anywhere", "*.bak", "a/b/old.bak", false, host, true},
    {"a name pattern meets a name at the root", "*.bak", "old.bak", false, host, true},
    {"a name pattern does not meet a folder on the way", "a", "a/b", false, host, false},
    {"star stops at the end of a part", "*.bak", "x.bak/y", false, host, false},
    {"the host compares case", "*.bak", "OLD.BAK", false, host, false},
    {"the drive compares as DOS does", "*.bak", "GAMES/OLD.BAK", false, drive, true},
    {"the drive folds the name too", "OLD.BAK", "old.bak", false, drive, true},
    {"a trailing slash is a directory only", "tmp/", "tmp", true, host, true},
    {"a trailing slash leaves a file of the name", "tmp/", "tmp", false, host, false},
    {"a trailing slash meets a directory anywhere", "tmp/", "a/tmp", true, host, true},
    {"a leading slash anchors at the root", "/top", "top", false, host, true},
    {"an anchored pattern misses below the root", "/top", "a/top", false, host, false},
    {"a slash inside meets the end of the path", "sub/*.c", "a/sub/x.c", false, host, true},
    {"a slash inside meets from a part's start only", "sub/*.c", "asub/x.c", false, host, false},
    {"an anchored slash pattern needs the whole path", "/sub/*.c", "a/sub/x.c", false, host, false},
    {"star does not cross folders", "/a/*", "a/b/c", false, host, false},
    {"two stars cross folders", "/a/**", "a/b/c", false, host, true},
    {"two stars meet the whole path", "**/x.c", "a/b/x.c", false, host, true},
    {"two stars in a name pattern meet the path", "a**c", "ab/c", false, host, true},
    {"question mark is one character", "d?.dat", "d1.dat", false, host, true},
    {"question mark is exactly one", "d?.dat", "d12.dat", false, host, false},
    {"question mark never a slash", "a?b", "a/b", false, host, false},
    {"question mark is one Japanese character", "?.txt", "\xe6\x97\xa5.txt", false, host, true},
    {"a class", "[abc].x", "b.x", false, host, true},
    {"a class misses", "[abc].x", "d.x", false, host, false},
    {"a range", "file[0-9]", "file7", false, host, true},
    {"a negated class with a bang", "[!0-9]*", "7x", false, host, false},
    {"a negated class with a caret", "[^0-9]*", "x7", false, host, true},
    {"a bracket first in a class is a member", "[]x]", "]", false, host, true},
    {"a range folds on the drive", "[a-c]*.BAS", "BOOT.BAS", false, drive, true},
    {"a backslash escapes on the host", "a\\*", "a*", false, host, true},
    {"an escaped star is no wildcard", "a\\*", "ab", false, host, false},
    {"a backslash is a folder on the drive", "GAMES\\*.BAK", "GAMES/OLD.BAK", false, drive, true},
    {"a leading backslash anchors on the drive", "\\TOP.BAS", "SUB/TOP.BAS", false, drive, false},
    {"three stars take the directory", "cache/***", "cache", true, host, true},
    {"three stars take all in it", "cache/***", "a/cache/x/y", false, host, true},
    {"three stars take no file of the name", "cache/***", "cache", false, host, false},
    {"a Japanese name on the drive", "\xe6\x97\xa5*", "\xe6\x97\xa5\xe6\x9c\xac.TXT", false, drive, true},
};

class FilterMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatch, MeetsThePathItShould)
{
    const MatchCase& c = GetParam();
    FilterRules rules;
    std::string reason;
    // Must stop the case here: a refused pattern leaves no rule, and every row that expects no
    // match would then pass for the wrong reason.
    ASSERT_TRUE(add_filter_rule(rules, false, c.pattern, "--exclude", reason)) << reason;
    EXPECT_EQ(excluding_rule(rules, c.path, c.directory, c.side) != nullptr, c.matches)
        << c.pattern << " on " << c.path;
}

// The titles become the test names, which gtest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Filter, FilterMatch, testing::ValuesIn(match_cases),
                         [](const auto& info) { return e2e::test_name(info.param.title); });

// The first rule that matches decides, includes and excludes as given.
TEST(Filter, TheFirstMatchingRuleDecides)
{
    FilterRules rules;
    std::string reason;
    ASSERT_TRUE(add_filter_rule(rules, true, "keep.bak", "--include=keep.bak", reason));
    ASSERT_TRUE(add_filter_rule(rules, false, "*.bak", "--exclude=*.bak", reason));
    // Comes too late for a/old.bak, which the exclude before it has already decided.
    ASSERT_TRUE(add_filter_rule(rules, true, "*.bak", "--include=*.bak", reason));
    EXPECT_EQ(excluding_rule(rules, "a/keep.bak", false, FilterSide::host), nullptr);
    const FilterRule* out = excluding_rule(rules, "a/old.bak", false, FilterSide::host);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->origin, "--exclude=*.bak");
    EXPECT_EQ(deciding_rule(rules, "a/x.c", false, FilterSide::host), nullptr); // kept: no rule meets it
    // rsync's "keep only these": include the folders and the files, then
    // exclude everything else.
    FilterRules only;
    // Without this rule src/lib would fall through to "*" and be excluded as a folder.
    ASSERT_TRUE(add_filter_rule(only, true, "*/", "--include=*/", reason));
    ASSERT_TRUE(add_filter_rule(only, true, "*.c", "--include=*.c", reason));
    ASSERT_TRUE(add_filter_rule(only, false, "*", "--exclude=*", reason));
    EXPECT_EQ(excluding_rule(only, "src/lib", true, FilterSide::host), nullptr);
    EXPECT_EQ(excluding_rule(only, "src/lib/x.c", false, FilterSide::host), nullptr);
    // x.h is no directory and no .c file, so it passes both includes and ends at "*".
    EXPECT_NE(excluding_rule(only, "src/lib/x.h", false, FilterSide::host), nullptr);
    // A "+ " or "- " in front says which, whatever the option.
    FilterRules marked;
    ASSERT_TRUE(add_filter_rule(marked, false, "+ *.c", "--exclude=+ *.c", reason));
    EXPECT_EQ(excluding_rule(marked, "x.c", false, FilterSide::host), nullptr);
    // A null from excluding_rule also means that no rule met the path; this shows that the include
    // was read as "*.c" and did decide.
    EXPECT_NE(deciding_rule(marked, "x.c", false, FilterSide::host), nullptr);
}

// Each star given every split of a long path would take years; a star
// that ran out of text tells those further out to stop.
TEST(Filter, ManyStarsOverALongPathEndAtOnce)
{
    FilterRules rules;
    std::string reason;
    // The text holds no "b", so the match must fail, and plain backtracking would try every way of
    // sharing out the a's first. No time limit is checked: a slow matcher shows as a test that
    // hangs.
    ASSERT_TRUE(add_filter_rule(rules, false, "*a*a*a*a*a*a*a*a*a*a*a*a*b", "--exclude", reason));
    ASSERT_TRUE(add_filter_rule(rules, false, "**a**a**a**a**a**a**a**a**a**a**b", "--exclude", reason));
    std::string long_name(200, 'a');
    EXPECT_EQ(excluding_rule(rules, long_name, false, FilterSide::host), nullptr);
    // The slash stops single stars, but the double stars range over all 401 characters.
    EXPECT_EQ(excluding_rule(rules, long_name + "/" + long_name, false, FilterSide::drive), nullptr);
    // Giving up early must not lose a real match: here the final "b" is found.
    EXPECT_NE(excluding_rule(rules, long_name + "b", false, FilterSide::host), nullptr);
}

TEST(Filter, APatternThatIsNoneIsRefused)
{
    // A pattern is added without a side, so it has to be sound on both. "GAMES\\[x" is an escaped
    // bracket on the host, but on the drive it is a folder followed by an open class, and that is
    // enough to refuse it.
    for (const char* text : {"", "/", "- ", "[abc", "x[!", "a\\[b[", "GAMES\\[x"}) {
        FilterRules rules;
        std::string reason;
        EXPECT_FALSE(add_filter_rule(rules, false, text, "--exclude=" + std::string(text), reason)) << text;
        EXPECT_NE(reason.find("--exclude="), std::string::npos) << reason;
        EXPECT_TRUE(rules.empty());
    }
}

TEST(Filter, AFileOfRulesTakesOneALineAndSkipsComments)
{
    TempDir directory;
    directory.write("list", "# backups\n*.bak\r\n\n; and this\n+ keep.tmp\n*.tmp\n/build/\n");
    FilterRules rules;
    std::string reason;
    ASSERT_TRUE(add_filter_file(rules, directory.file("list"), reason)) << reason;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_NE(excluding_rule(rules, "x/y.bak", false, FilterSide::host), nullptr); // the CR is no part of it
    // "+ keep.tmp" stands before "*.tmp" in the file, and that order is kept.
    EXPECT_EQ(excluding_rule(rules, "keep.tmp", false, FilterSide::host), nullptr);
    EXPECT_NE(excluding_rule(rules, "other.tmp", false, FilterSide::host), nullptr);
    const FilterRule* build = excluding_rule(rules, "build", true, FilterSide::host);
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->origin, directory.file("list") + ":7: /build/");
    EXPECT_FALSE(add_filter_file(rules, directory.file("missing"), reason));
    EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
    directory.write("bad", "ok\n[x\n");
    EXPECT_FALSE(add_filter_file(rules, directory.file("bad"), reason));
    EXPECT_NE(reason.find(":2: [x"), std::string::npos) << reason;
}

} // namespace
} // namespace kobc

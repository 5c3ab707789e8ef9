// One pass of getopt_long with the faults named as the user typed them.

#include "platform/host/option_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Feeds word lists to run_option_loop and compares what the taker callback saw, the text of the
// fault and the index where the pass ended. Each run builds its own argument array, but getopt
// keeps its scan position in globals of the process, so one pass can disturb the next, which the
// last test provokes. The long options' ids start at 0x100, above every single-byte character
// code, so they cannot be mistaken for a letter.
enum : int { size_option = 0x100, quiet_option };

const option table[] = {
    {"size", required_argument, nullptr, size_option},
    {"quiet", no_argument, nullptr, quiet_option},
    {nullptr, 0, nullptr, 0},
};

struct Pass {
    bool ok = false;
    std::string reason;
    // Keeps what was taken before a fault, so a failed pass still shows how far it came.
    std::vector<std::string> seen; // "id=value" in the order taken
    int end = 0;
};

// The words are taken by value since getopt wants writable char pointers and may reorder them; the
// strings they point into live until the pass returns. The closing null pointer is not counted in
// argc.
Pass run(std::vector<std::string> words, Operands operands, const char* refuse = nullptr)
{
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    Pass pass;
    OptionLoop loop{.operands = operands, .letters = "qv", .table = table, .unknown_before = "unknown '",
                    .unknown_after = "'"};
    pass.ok = run_option_loop(static_cast<int>(words.size()), arguments.data(), loop,
                              [&](int id, const char* value, const char* given, std::string& why) {
                                  // A refusal returns before the option is recorded, so the
                                  // refused one is missing from `seen`.
                                  if (refuse && std::string(given) == refuse) {
                                      why = "refused " + std::string(given);
                                      return false;
                                  }
                                  pass.seen.push_back(std::to_string(id) + "=" + (value ? value : ""));
                                  return true;
                              },
                              pass.reason, pass.end);
    return pass;
}

TEST(OptionLoop, FaultsAreNamedAsGiven)
{
    struct Case {
        std::vector<std::string> words;
        const char* reason;
    } cases[] = {
        {{"prog", "--bogus"}, "unknown '--bogus'"},
        {{"prog", "--quiet=yes"}, "unknown '--quiet=yes'"}, // a value where none is taken
        {{"prog", "-x"}, "unknown '-x'"},
        {{"prog", "-qx"}, "unknown '-x'"}, // the letter, not the cluster
        {{"prog", "--size"}, "--size wants a value"},
    };
    for (const Case& test : cases) {
        for (Operands operands : {Operands::end_options, Operands::in_place}) {
            Pass pass = run(test.words, operands);
            EXPECT_FALSE(pass.ok) << test.words.back();
            EXPECT_EQ(pass.reason, test.reason) << test.words.back();
        }
    }
}

TEST(OptionLoop, OperandsEndTheOptionsOrComeBackInPlace)
{
    Pass ended = run({"prog", "--size=3", "file", "-q"}, Operands::end_options);
    ASSERT_TRUE(ended.ok) << ended.reason;
    // 0x100 is 256 in decimal, hence "256=3".
    EXPECT_EQ(ended.seen, (std::vector<std::string>{"256=3"}));
    EXPECT_EQ(ended.end, 2); // "file" and what follows are left alone

    Pass in_place = run({"prog", "--size", "3", "file", "-q", "--", "-v"}, Operands::in_place);
    ASSERT_TRUE(in_place.ok) << in_place.reason;
    // An operand comes with id 1, and 113 is the code of 'q'. Counting "prog" as 0, "--" is word
    // 5, so the end is 6.
    EXPECT_EQ(in_place.seen, (std::vector<std::string>{"256=3", "1=file", "113="}));
    EXPECT_EQ(in_place.end, 6); // after "--": "-v" is an operand
}

TEST(OptionLoop, ATakerRefusalStopsThePassAndASecondPassStartsAfresh)
{
    Pass refused = run({"prog", "-q", "--quiet", "-v"}, Operands::end_options, "--quiet");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, "refused --quiet");
    EXPECT_EQ(refused.seen, (std::vector<std::string>{"113="}));

    // A pass stopped inside a cluster leaves getopt mid-word: the next
    // pass must not go on from there.
    Pass stopped = run({"prog", "-xv"}, Operands::end_options);
    EXPECT_FALSE(stopped.ok);
    Pass again = run({"prog", "-v"}, Operands::end_options);
    ASSERT_TRUE(again.ok) << again.reason;
    // 118 is the code of 'v', this time read from the new words and not left over from "-xv".
    EXPECT_EQ(again.seen, (std::vector<std::string>{"118="}));
}
} // namespace

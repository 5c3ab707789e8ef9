#pragma once
// One pass of getopt_long over a command line, with the two faults every
// program reports the same way: an option it does not know, and one whose
// value is missing. getopt's own messages stay off; the caller's `take`
// sees each option found (and, where operands stay in place, each operand
// as operand_id) and may refuse it with a reason of its own.

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>

enum class Operands : uint8_t {
    end_options, // the first operand ends the options (getopt's "+")
    in_place,    // every operand comes back in its place, as operand_id (getopt's "-")
};

// The id getopt_long gives an operand where operands stay in place.
inline constexpr int operand_id = 1;

struct OptionLoop {
    Operands operands = Operands::end_options;
    const char* letters = ""; // the short options, as getopt spells them
    const option* table = nullptr;
    // The reason for an unknown option: these two around it as given.
    const char* unknown_before = "unknown option ";
    const char* unknown_after = "";
};

// The option's id, its value (null without one) and the argument as given.
using OptionTaker = std::function<bool(int id, const char* value, const char* given, std::string& reason)>;

// Runs getopt_long over the first `count` of `arguments` (a null after
// them), from the start. False with a reason at the first fault or
// refusal. `end` is getopt's optind when the pass stops: after a whole
// pass, the first argument it left alone.
[[nodiscard]] bool run_option_loop(int count, char** arguments, const OptionLoop& loop, const OptionTaker& take,
                                   std::string& reason, int& end);

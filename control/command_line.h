#pragma once
// The walk of the command line: up to three directories for drives A, B and
// C, and the options -B, -P, -A, -F and -M, applied and echoed as they are
// met; then the snapshots, the quit hint and the drive mapping.
// `drives_placed` runs between the two, once the drives point where they
// will serve: the host confines them there, so that the first snapshots
// already list only what lies within.

#include <functional>

// The letters of the system's options, upper case (the walk takes either
// case): -A -B -F -M -P. Any other is skipped without a message.
inline constexpr char system_option_letters[] = "ABFMP";

// The usage request: one argument, its second character '?' ("-?", "/?").
bool is_usage_request(int argc, const char* const* argv);

void parse_command_line(int argc, char** argv, const std::function<void()>& drives_placed = {});

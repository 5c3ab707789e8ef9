/*
 * Goes through the run arguments once and prints a line on standard error for each unknown option
 * letter, speed or file count; it changes no argument and stops nothing.
 */
#include "entry/system_option_check.h"

#include "control/command_line.h"
#include "files/drive_table.h"
#include "protocol/line_speeds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool known_speed(const char* text)
{
    long speed = std::atol(text); // as the system reads it: "19200x" is 19200
    for (long known : line_speeds) {
        if (known == speed)
            return true;
    }
    return false;
}

bool known_file_count(const char* text)
{
    // Text without digits reads as 0, so a bare "-F" is refused, while "12x" counts as 12.
    int count = std::atoi(text);
    return count >= 1 && count <= snapshot_capacity;
}
} // namespace

void warn_refused_system_options(const std::vector<char*>& arguments)
{
    bool usage_request = is_usage_request(static_cast<int>(arguments.size()) - 1, arguments.data());
    // Stops before the closing null; the sum i + 1 keeps an empty vector from wrapping below zero.
    for (size_t i = 1; i + 1 < arguments.size() && !usage_request; ++i) {
        const char* argument = arguments[i];
        if (argument[0] != '-')
            continue; // a directory
        // "-b9600" gives 'B' and the value "9600"; the cast matters because toupper is undefined
        // for negative char values.
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
        // For a lone "-" the value stays on the terminating zero instead of pointing past it.
        const char* value = argument[1] != '\0' ? argument + 2 : argument + 1;
        // The zero is tested first because strchr would find it at the end of the letters.
        if (letter == '\0' || std::strchr(system_option_letters, letter) == nullptr)
            std::fprintf(stderr, "kob: unknown option %s skipped (the options are -B -P -A -F -M; see --help)\n",
                         argument);
        else if (letter == 'B' && !known_speed(value))
            std::fprintf(stderr,
                         "kob: %s: no such speed, the line keeps the one before (the speeds are 75 150 300 600 "
                         "1200 2400 4800 9600 19200 38400 76800)\n",
                         argument);
        else if (letter == 'F' && !known_file_count(value))
            std::fprintf(stderr, "kob: %s: the most files a listing holds is 1 to %d; it keeps the one before\n",
                         argument, static_cast<int>(snapshot_capacity));
    }
}

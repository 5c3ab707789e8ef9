#include "platform/host/option_loop.h"

#include <cstring>

namespace {
// A short option's fault names its letter ("-x", also from "-qx"); a long
// one's the argument as typed.
std::string faulty_option(const char* given)
{
    if (optopt != 0 && given[1] != '-')
        return std::string("-") + static_cast<char>(optopt);
    return given;
}
} // namespace

bool run_option_loop(int count, char** arguments, const OptionLoop& loop, const OptionTaker& take,
                     std::string& reason, int& end)
{
    // The leading ':' tells a missing value from an unknown option.
    std::string letters = loop.operands == Operands::in_place ? "-:" : "+:";
    letters += loop.letters;
    optind = 0; // a full reset of getopt's state, for a second pass too
    opterr = 0; // the reasons are ours
    for (;;) {
        int id = getopt_long(count, arguments, letters.c_str(), loop.table, nullptr);
        end = optind;
        if (id == -1)
            return true;
        const char* given = arguments[optind - 1];
        // glibc calls a value given to a long option that takes none
        // unknown ('?'); the BSD getopt_long of mingw and the BSDs says ':'
        // for it, as for a missing value. A missing value has no '='.
        bool value_refused = id == ':' && given[1] == '-' && std::strchr(given, '=') != nullptr;
        if (id == '?' || value_refused) {
            reason = loop.unknown_before + faulty_option(given) + loop.unknown_after;
            return false;
        }
        if (id == ':') {
            reason = std::string(given) + " wants a value";
            return false;
        }
        if (!take(id, optarg, given, reason))
            return false;
    }
}

#pragma once
// The benchmarks' arguments are all --name=value (or a bare --name): one
// split of an argument into the two, for every benchmark program.

#include <string>

namespace bench {

struct Argument {
    std::string name;  // "--size"
    std::string value; // "130"; empty for a bare --name
};

inline Argument split_argument(const std::string& argument)
{
    size_t equals = argument.find('=');
    return {argument.substr(0, equals), equals == std::string::npos ? std::string() : argument.substr(equals + 1)};
}

} // namespace bench

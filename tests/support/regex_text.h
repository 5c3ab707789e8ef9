#pragma once
// Text as a regular expression that matches exactly it: a path or an
// address put into a pattern may hold dots, brackets, $ and the like.

#include <string>

inline std::string regex_escaped(const std::string& text)
{
    std::string pattern;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

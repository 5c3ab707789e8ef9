#pragma once
// A word for a POSIX shell's command line: single quotes around it, and each
// single quote inside closed, escaped and opened again. Whatever the text
// holds (blanks, quotes, $, Japanese), the shell reads it back as one word.

#include <string>

inline std::string shell_quoted(const std::string& text)
{
    std::string word = "'";
    for (char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word.push_back(c);
    }
    word += "'";
    return word;
}

#pragma once
// A failure as a value, for the functions below the entry whose -errno
// alone cannot say what went wrong: the -errno and the words that place it
// (the call that failed, or what was found instead of what was wanted).
// The message is made from it once, where the failure is reported
// (failure_message); below that, nobody writes a message.

#include <string>

struct Failure {
    int error = 0;       // -errno; 0 where `context` alone says what is wrong
    std::string context; // "open", "bind 127.0.0.1:5000", "not a terminal"

    bool failed() const { return error != 0 || !context.empty(); }
};

// "open: No such file or directory"; the context alone where there is no
// -errno, the errno's text alone where there is no context.
[[nodiscard]] std::string failure_message(const Failure& failure);

#pragma once
// The progress line of a long transfer, on standard error when that is a
// terminal: "get A:DATA.BIN  42%  440320/1048576 bytes  1.9 kB/s  5:16 left",
// redrawn at most ten times a second and ended with a newline. Where
// standard error is no terminal (a script, a log) nothing is written.

#include <chrono>
#include <cstdint>
#include <string>

namespace kobc {

class Progress {
public:
    // `total` is 0 when the size is not known beforehand.
    Progress(std::string label, uint64_t total, bool shown);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(uint64_t done);
    // Draws the last state and ends the line.
    void finish();

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    uint64_t done_ = 0;
    size_t width_ = 0; // of the line last drawn, to blank what is left of it
};

} // namespace kobc

#pragma once
// Runs the real kobc (KOBC_BINARY, or kobc beside KOB_BINARY) for the
// end-to-end tests, its standard output and error kept whole.

#include "e2e/harness.h"

#include <sys/types.h>

#include <cctype>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

constexpr int run_limit_ms = 60000; // only so that a hung kobc fails the test

// The kobc to run; empty when there is none.
std::string kobc_binary();

struct KobcRun {
    int status = -1; // the exit status; 128 + signal; -1 when it had to be killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> environment = {};
    std::string directory = {};     // where kobc runs; the test's scratch directory when empty
    bool error_on_terminal = false; // standard error a pseudo-terminal, as for a person at it
    // Called while kobc runs, with its pid, until it answers true.
    std::function<bool(pid_t)> while_running = {};
};

// A run's status and output, for a failure message.
inline std::string describe(const KobcRun& run)
{
    return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// A table case's title as a test name: its letters and digits.
inline std::string test_name(const char* title)
{
    std::string name;
    for (const char* p = title; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    }
    return name;
}

// The line the server's console names after " Line = " (kob --line=pty
// shows its pseudo-terminal so); empty when it names none.
std::string line_shown_by(const Server& server);

// Runs kobc with `arguments` in the C locale, without KOBC_LINE, KOBC_SPEED
// or a configuration file (XDG_CONFIG_HOME names none) unless `options`
// sets them; killed after run_limit_ms.
KobcRun run_kobc(const TempDir& scratch, const std::vector<std::string>& arguments, const RunOptions& options = {});

} // namespace e2e

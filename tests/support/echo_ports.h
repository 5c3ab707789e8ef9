#pragma once
// The COM ports whose far end sends back every byte, for the tests of the
// Windows lines under wine: scripts/windows-test makes them pseudo-terminals
// (scripts/pty-echo) and names them in KOB_TEST_ECHO_PORTS. Tests run side
// by side and wine lets a port open twice, so each test that opens one
// takes a port of its own.

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>

namespace test_support {

// The echoing port number `index` (from 0), empty when none was made.
inline std::string echo_port(size_t index)
{
    const char* ports = std::getenv("KOB_TEST_ECHO_PORTS");
    std::istringstream words(ports ? ports : "");
    std::string port;
    for (size_t i = 0; i <= index; ++i) {
        if (!(words >> port))
            return {};
    }
    return port;
}

} // namespace test_support

#pragma once
// The host line that --line names, and opening it:
//   PATH                a serial device or any terminal (a pty slave works)
//   pty                 a pseudo-terminal the server makes; the caller
//                       prints " Line = PATH" with the slave's path
//   pty:PATH            the same, and PATH a symbolic link to the slave
//                       while the server runs, so that clients have one
//                       name for it from run to run (pty_link.h)
//   tcp:PORT            listens on 127.0.0.1 for one client at a time
//   tcp:ADDR:PORT       listens on ADDR (tcp:0.0.0.0:PORT: on all)
//   connect:HOST:PORT   connects to an emulator that listens, and again
//                       when it goes away
// Without --line, the PC's first serial port, /dev/ttyS0 (COM1 on
// Windows). A file that is really called "pty" is reached as ./pty. IPv6
// addresses go in brackets.
//
// The forms are the same on every host; what opens each kind is the
// host's (os_line_open.h).

#include "platform/base/failure.h"
#include "platform/host/line_end.h"

#include <cstdint>
#include <memory>
#include <string>

// The host's first serial port.
extern const char default_line[];

struct LineOptions {
    bool hardware_flow = true; // false for cables without handshake lines
};

struct OpenedLine {
    std::unique_ptr<LineEnd> line;
    std::string announce; // the device or pty path, "tcp:127.0.0.1:5000", "connect:HOST:PORT"
};

enum class LineKind : uint8_t { device, pty, tcp_listen, tcp_connect };

struct LineAddress {
    LineKind kind = LineKind::device;
    std::string path; // device; pty: the link to make, empty for none
    std::string host; // tcp_listen, tcp_connect (without brackets)
    std::string port; // tcp_listen, tcp_connect (digits)
};

// Splits a --line value; for a form it does not know, a failure whose words
// say what is wrong and the form wanted, not the value itself (no errno).
// An empty value is the default line.
[[nodiscard]] Failure parse_line_address(const std::string& text, LineAddress& address);

// Opens the line; a null line and why on failure (failure_message makes
// the words the caller reports).
[[nodiscard]] OpenedLine open_line(const std::string& address, const LineOptions& options, Failure& failure);

// True for a TCP listener on an address that other hosts can reach
// (tcp:0.0.0.0:PORT, a named interface): the caller warns, since anyone who
// connects reaches the served drives. Each host's (os_line_open.h).
bool line_listens_beyond_loopback(const std::string& address);

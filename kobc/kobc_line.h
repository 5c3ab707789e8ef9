#pragma once
// The line kobc speaks on, named as the server names its own:
//   PATH            a serial device or any terminal (the slave of the
//                   pseudo-terminal that `kob --line=pty` shows), in raw
//                   mode at the given speed, 8 data bits, no parity, 1 stop
//   tcp:HOST:PORT   connects to a server that listens (`kob --line=tcp:PORT`)
//   tcp:PORT        the same on this host (127.0.0.1)
// These are read as the server reads its own --line (parse_line_address):
// a port is at most 65535; pty, pty:PATH and connect:, which make the
// server a line of its own, name none for kobc (the PATH of pty:PATH is
// kobc's line). A file that is really called "tcp:...", "connect:..." or
// "pty" is reached as ./tcp:... and so on.
//
// One kobc at a time on a terminal: kobc holds a lock on it (an open file
// description's record lock, F_OFD_SETLK, over the whole terminal) before it
// changes a setting, and a second kobc is refused with "another kobc is
// using LINE". It is not flock, which the server that made a pseudo-
// terminal holds on the slave itself; on any other terminal kobc takes the
// flock too, the lock that kob, tio and picocom take and test, so that it
// never talks on a device another program holds.
//
// The descriptor is non-blocking, as the client's receive and send calls
// expect; a terminal gets back the settings it had when the line closes.

#include "client/client.h"
#include "platform/host/line_address.h"
#include "platform/host/receive_threshold.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kobc {

struct LineSettings {
    std::string name; // as given with --line
    uint32_t bits_per_second = 19200;
    bool hardware_flow = true; // RTS/CTS on a serial device; false for a cable without them
    int connect_timeout_ms = 5000;
};

// Whether `name` is a form of line kobc takes; false with the reason for
// one it does not (a bad command line: nothing is opened).
[[nodiscard]] bool check_line_name(const std::string& name, std::string& reason);

class ClientConnection {
public:
    // A null connection and what to say (a whole message, without "kobc: ")
    // when the line cannot be opened or another kobc holds it.
    static std::unique_ptr<ClientConnection> open(const LineSettings& settings, std::string& reason);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int fd() const;
    // The line's receive threshold, for the client's receives.
    ReceiveThreshold* threshold();
    // What the line's receives read ahead, for the client's receives.
    kob_client::ReceiveBuffer* read_ahead() { return &read_ahead_; }

    // What the host holds of the line, behind a seam with a backend per host
    // (cmake/kob_platform.cmake): unix_kobc_line.cpp on every POSIX host.
    struct HostLine;

private:
    ClientConnection();
    // Opens the line at `address`, a form check_line_name takes; false and
    // what to say (a whole message) when it cannot.
    bool open_host_line(const LineAddress& address, const LineSettings& settings, std::string& reason);

    std::unique_ptr<HostLine> host_;
    kob_client::ReceiveBuffer read_ahead_;
};

} // namespace kobc

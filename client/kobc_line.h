#pragma once
// The line kobc speaks on, named as the server names its own:
//   PATH            a serial device or any terminal (the slave of the
//                   pseudo-terminal that `kob --line=pty` shows), in raw
//                   mode at the given speed, 8 data bits, no parity, 1 stop
//   tcp:HOST:PORT   connects to a server that listens (`kob --line=tcp:PORT`)
//   tcp:PORT        the same on this host (127.0.0.1)
// These are read as the server reads its own --line (parse_line_address):
// a port is at most 65535; pty and connect:, which make the server a line
// of its own, name none for kobc. A file that is really called "tcp:...",
// "connect:..." or "pty" is reached as ./tcp:... and so on.
//
// The descriptor is non-blocking, as the client's receive and send calls
// expect; a terminal gets back the settings it had when the line closes.

#include "client/client.h"
#include "platform/host/receive_threshold.h"

#include <termios.h>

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

class ClientConnection {
public:
    // A null connection and a reason (with the system's error text) when the
    // line cannot be opened.
    static std::unique_ptr<ClientConnection> open(const LineSettings& settings, std::string& reason);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int fd() const { return fd_; }
    // The line's receive threshold, for the client's receives.
    ReceiveThreshold* threshold() { return &threshold_; }
    // What the line's receives read ahead, for the client's receives.
    kob_client::ReceiveBuffer* read_ahead() { return &read_ahead_; }

private:
    ClientConnection() = default;

    int fd_ = -1;
    bool terminal_ = false;
    termios saved_{};
    ReceiveThreshold threshold_;
    kob_client::ReceiveBuffer read_ahead_;
};

} // namespace kobc

#pragma once
// Faults that the end-to-end harness does not make by itself: a pseudo-
// terminal that really hangs up and is plugged back, a TCP client that goes
// away, the way a client that comes back finds the start of a request, and
// what the server process holds (its resident memory and its descriptors).
//
// Principles of operation: the server is the harness's Server, given a
// --line of ours in its host options (they come after the harness's own
// --line and win). A ReplugLine is reached through a symbolic link in a
// temporary directory: a hang-up points the link at a new pseudo-terminal
// first and then closes the master of the old one, so the server's reopen
// (about once a second) finds the new one and never anybody else's. Every
// wait is bounded so that a broken server fails the test rather than hangs
// it; nothing is measured.

#include "e2e/harness.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// A pseudo-terminal line whose cable can be pulled and plugged back.
class ReplugLine {
public:
    explicit ReplugLine(int timeout_ms = 10000);
    ~ReplugLine();
    ReplugLine(const ReplugLine&) = delete;
    ReplugLine& operator=(const ReplugLine&) = delete;

    bool ready() const { return current_.master >= 0 && !link_.empty(); }
    // The host option that makes the server use this line.
    std::string host_option() const { return "--line=" + link_; }
    // The client's end: the master of the pseudo-terminal in use now.
    const kob_client::ClientLine& line() const { return line_; }

    // A pulled cable and a cable plugged back: a new pseudo-terminal behind
    // the link, then the old master closed, which hangs up the server's
    // descriptor. False when no new pseudo-terminal could be made.
    bool replug();
    // The link is pointed at `elsewhere` and the pseudo-terminal in use is
    // closed: a cable pulled and not plugged back.
    bool unplug_to(const std::string& elsewhere);
    // A new pseudo-terminal behind the link: the cable plugged back.
    bool plug_in();
    // Waits until process `pid` holds the slave of the pseudo-terminal in
    // use now open: the server has found the cable again.
    bool wait_until_opened_by(pid_t pid) const;
    // The link the server is given.
    const std::string& link() const { return link_; }

private:
    struct Pty {
        int master = -1;
        int slave = -1; // ours, raw, so nothing is echoed before the server opens it
        std::string slave_path;
    };
    static bool make_pty(Pty& pty);
    static void close_pty(Pty& pty);

    TempDir dir_;
    std::string link_;
    Pty current_;
    kob_client::ClientLine line_;
    int timeout_ms_;
};

// How a TCP client goes away.
enum class Departure { close, reset };

// A TCP client of a server that listens with --line=tcp:...
class TcpClient {
public:
    // `address` is "HOST:PORT"; connected() is false when the connection failed.
    TcpClient(const std::string& address, int timeout_ms = 10000);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return line_.fd >= 0; }
    const kob_client::ClientLine& line() const { return line_; }
    // Closes the connection, in order or with a reset.
    void leave(Departure how);

private:
    kob_client::ClientLine line_;
};

// The host option that makes the server listen on a loopback port the
// system picks, and the "HOST:PORT" it then announces on its console
// (" Line = tcp:HOST:PORT"); empty when it announced none.
std::string tcp_listen_option();
std::string announced_tcp_address(const std::string& console);

// An emulator that listens for the server (--line=connect:...), on a
// loopback port the system picks.
class TcpEmulator {
public:
    explicit TcpEmulator(int timeout_ms = 10000);
    ~TcpEmulator();
    TcpEmulator(const TcpEmulator&) = delete;
    TcpEmulator& operator=(const TcpEmulator&) = delete;

    bool listening() const { return listener_ >= 0; }
    std::string host_option() const { return "--line=connect:127.0.0.1:" + std::to_string(port_); }
    // Waits for the server to connect; false when it did not in time.
    bool accept_server();
    // The emulator's end of the connection it accepted last.
    const kob_client::ClientLine& line() const { return line_; }
    // The emulator goes away: the connection is closed.
    void close_connection();

private:
    int listener_ = -1;
    int port_ = 0;
    int timeout_ms_;
    kob_client::ClientLine line_;
};

// The client's side of a line that can be pulled out: a pseudo-terminal
// that hangs up and is plugged back, a TCP client that leaves and a new one
// that connects, or an emulator the server connects to that goes away and
// takes the server's next connection.
enum class Cable { pty_hang_up, tcp_close, tcp_reset, connect_close };

const char* cable_name(Cable cable);
void PrintTo(Cable cable, std::ostream* out);

class PullableLine {
public:
    explicit PullableLine(Cable cable);
    ~PullableLine();
    PullableLine(const PullableLine&) = delete;
    PullableLine& operator=(const PullableLine&) = delete;

    std::string host_option() const;
    // The first client.
    bool connect(const Server& server);
    kob_client::ClientLine line() const;
    // The cable is pulled; for a pseudo-terminal it is plugged back at once,
    // and the server finds it when it next tries.
    bool pull();
    // The next client, once it can speak to the server.
    bool come_back(const Server& server);

private:
    Cable cable_;
    std::unique_ptr<ReplugLine> pty_;
    std::unique_ptr<TcpClient> tcp_;
    std::unique_ptr<TcpEmulator> emulator_;
    std::string address_;
};

// What a process holds, from /proc.
struct ProcessUse {
    long resident_kib = -1;                // VmRSS
    std::vector<std::string> descriptors;  // "N -> target", sorted
};
ProcessUse process_use(pid_t pid);
// Whether a line of `descriptors` is a descriptor of `path` itself
// ("3 -> /dev/pts/1" is not one of /dev/pts/12).
bool descriptor_points_at(const std::string& entry, const std::string& path);

// The bytes process `pid` has taken with read() so far (rchar of
// /proc/PID/io), -1 when it cannot be told. While the server waits for the
// client nothing else of it reads, so this tells when bytes sent to it have
// reached it.
long long bytes_read_by(pid_t pid);
// Waits until process `pid` has read `count` bytes more than `before`.
bool wait_until_read(pid_t pid, long long before, long long count, int timeout_ms = 10000);

// Every line of `descriptors` that is not in `before`.
std::vector<std::string> descriptors_added(const std::vector<std::string>& before,
                                           const std::vector<std::string>& after);

} // namespace e2e

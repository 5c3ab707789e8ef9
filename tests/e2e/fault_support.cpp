// Faults the harness does not make by itself: a pseudo-terminal that hangs
// up and comes back, TCP clients, a client that finds the start of a
// request again, and what the server process holds.

#include "e2e/fault_support.h"

#include "support/open_descriptors.h"
#include "support/wait_until.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

using test_support::wait_until;

// Lets tests break and restore the server's line and watch the server process from outside through
// /proc. PullableLine hides the kind of line behind one set of calls: a pseudo-terminal reached by
// a symbolic link, a client that connects to the server, or a listener that the server connects
// to. A test passes host_option() to the server, calls connect() once it runs, and then pairs
// pull() with come_back(). Descriptors are set to -1 when closed, which marks a line as down and
// makes a second close do nothing.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Points `link` at `target`, replacing what it pointed at in one step.
bool point_link(const std::string& link, const std::string& target)
{
    // The new link is made beside the old one and renamed over it, so the path never goes missing
    // for a server that is just opening it. A leftover ".new" is removed first, because symlink
    // fails on an existing name.
    std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        return false;
    return ::rename(fresh.c_str(), link.c_str()) == 0;
}

// Splits "HOST:PORT" at its last colon.
bool split_address(const std::string& address, std::string& host, std::string& port)
{
    // The last colon, so that a host with colons of its own stays whole: "::1:5000" gives "::1"
    // and "5000".
    size_t colon = address.rfind(':');
    // An empty host (":80") or an empty port ("host:") is refused, and the two outputs are then
    // left untouched.
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    return true;
}
} // namespace

// --- ReplugLine --------------------------------------------------------------

ReplugLine::ReplugLine(int timeout_ms) : timeout_ms_(timeout_ms)
{
    line_.timeout_ms = timeout_ms;
    if (dir_.path().empty() || !make_pty(current_))
        return;
    std::string link = dir_.file("LINE");
    if (!point_link(link, current_.slave_path))
        return;
    // Set last, after the terminal and the link both exist; an early return above leaves link_ and
    // the line's descriptor as they were.
    link_ = link;
    line_.fd = current_.master;
}

ReplugLine::~ReplugLine() { close_pty(current_); }

bool ReplugLine::make_pty(Pty& pty)
{
    // O_CLOEXEC keeps the master out of programs started later: a copy held there would stop
    // close_pty from hanging up the line. O_NOCTTY keeps the terminal from becoming the
    // controlling one.
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0)
        return false;
    char name[128];
    // The slave can be opened only after grantpt and unlockpt, so its open comes further down.
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 || ::ptsname_r(pty.master, name, sizeof name) != 0) {
        close_pty(pty);
        return false;
    }
    pty.slave_path = name;
    // Held open by the harness too, so that the master does not report a hang-up while the server
    // has the slave closed.
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) {
        close_pty(pty);
        return false;
    }
    // Raw mode, since the terminal would otherwise echo the bytes and translate some of them,
    // which would spoil a binary protocol.
    termios settings{};
    if (::tcgetattr(pty.slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(pty.slave, TCSANOW, &settings);
    }
    return true;
}

void ReplugLine::close_pty(Pty& pty)
{
    close_fd(pty.slave);
    close_fd(pty.master);
    pty.slave_path.clear();
}

bool ReplugLine::replug() { return plug_in(); }

// The link is moved before the hang-up, so a server that reopens at once finds the other path. If
// the link cannot be moved, the current terminal stays connected.
bool ReplugLine::unplug_to(const std::string& elsewhere)
{
    if (!point_link(link_, elsewhere))
        return false;
    close_pty(current_);
    line_.fd = -1;
    return true;
}

bool ReplugLine::plug_in()
{
    // The new pair is complete before the old one is touched, so a failure leaves the old line
    // working. After unplug_to() there is no old pair, and closing it again does nothing.
    Pty fresh;
    if (!make_pty(fresh))
        return false;
    // The link moves first: the server's next open can only find ours.
    if (!point_link(link_, fresh.slave_path)) {
        close_pty(fresh);
        return false;
    }
    close_pty(current_); // the master's last close (if one is open) hangs the slave up
    current_ = fresh;
    line_.fd = current_.master;
    return true;
}

bool ReplugLine::wait_until_opened_by(pid_t pid) const
{
    return wait_until(timeout_ms_, [&] {
        // Polled, because the server reopens the line in its own time. Only descriptors of that
        // process count, so the slave held by the harness cannot satisfy the wait.
        for (const std::string& entry : process_use(pid).descriptors)
            if (descriptor_points_at(entry, current_.slave_path))
                return true;
        return false;
    });
}

bool descriptor_points_at(const std::string& entry, const std::string& path)
{
    // The arrow belongs to the comparison: "5 -> /dev/pts/13" ends with "3" but not with " ->
    // /dev/pts/3".
    std::string target = " -> " + path;
    return entry.size() > target.size() && entry.compare(entry.size() - target.size(), target.size(), target) == 0;
}

// --- TCP -----------------------------------------------------------------------

TcpClient::TcpClient(const std::string& address, int timeout_ms)
{
    line_.timeout_ms = timeout_ms;
    std::string host, port;
    if (!split_address(address, host, port))
        return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return;
    // A name can resolve to several addresses; each is tried in turn and the first that connects
    // is kept. If none does, the line gets no descriptor.
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        int socket = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (socket < 0)
            continue;
        if (::connect(socket, candidate->ai_addr, candidate->ai_addrlen) == 0) {
            // Sends small requests at once instead of holding them back to be merged.
            int on = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            line_.fd = socket;
            break;
        }
        ::close(socket);
    }
    ::freeaddrinfo(found);
}

TcpClient::~TcpClient() { leave(Departure::close); }

void TcpClient::leave(Departure how)
{
    // Makes a second call harmless, such as the one from the destructor after a test has already
    // left.
    if (line_.fd < 0)
        return;
    if (how == Departure::reset) {
        // A zero linger time makes the close a reset, as a client that crashed.
        linger abrupt{1, 0};
        ::setsockopt(line_.fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    ::close(line_.fd);
    line_.fd = -1;
}

// Port 0 lets the system choose a free one, so the real address has to be read from the console
// with announced_tcp_address().
std::string tcp_listen_option() { return "--line=tcp:127.0.0.1:0"; }

std::string announced_tcp_address(const std::string& console)
{
    const std::string prefix = " Line = tcp:";
    size_t at = console.find(prefix);
    if (at == std::string::npos)
        return {};
    at += prefix.size();
    size_t end = console.find('\n', at);
    // Without its line end the address may be only half printed, so nothing is returned rather
    // than a shortened port.
    if (end == std::string::npos)
        return {};
    return console.substr(at, end - at);
}

TcpEmulator::TcpEmulator(int timeout_ms) : timeout_ms_(timeout_ms)
{
    line_.timeout_ms = timeout_ms;
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero for bind, so the system picks one; getsockname then writes the chosen
    // port back into this structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 4) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_fd(socket);
        return;
    }
    listener_ = socket;
    port_ = ntohs(address.sin_port);
}

TcpEmulator::~TcpEmulator()
{
    close_connection();
    close_fd(listener_);
}

bool TcpEmulator::accept_server()
{
    // One connection at a time: the old one is closed before the next is awaited.
    close_connection();
    pollfd waiting{listener_, POLLIN, 0};
    // The wait is limited here, because accept4 alone would block for good if the server never
    // connected.
    if (listener_ < 0 || ::poll(&waiting, 1, timeout_ms_) != 1)
        return false;
    line_.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (line_.fd < 0)
        return false;
    int on = 1;
    ::setsockopt(line_.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

// The listener stays open, so the server can connect again to the same port.
void TcpEmulator::close_connection() { close_fd(line_.fd); }

// --- Lines that can be pulled out ----------------------------------------------

const char* cable_name(Cable cable)
{
    switch (cable) {
    case Cable::pty_hang_up:
        return "PtyHangUp";
    case Cable::tcp_close:
        return "TcpClose";
    case Cable::tcp_reset:
        return "TcpReset";
    case Cable::connect_close:
        return "ConnectClose";
    }
    return "?";
}

// GoogleTest finds this by the namespace of its argument and uses it to print the parameter by
// name, so it must stay in the namespace of Cable.
void PrintTo(Cable cable, std::ostream* out) { *out << cable_name(cable); }

// Only the lines that must exist before the server starts are made here. A TCP client needs the
// address that the running server announces, so connect() makes it.
PullableLine::PullableLine(Cable cable) : cable_(cable)
{
    if (cable == Cable::pty_hang_up)
        pty_ = std::make_unique<ReplugLine>();
    if (cable == Cable::connect_close)
        emulator_ = std::make_unique<TcpEmulator>();
}

PullableLine::~PullableLine() = default;

std::string PullableLine::host_option() const
{
    if (pty_)
        return pty_->host_option();
    if (emulator_)
        return emulator_->host_option();
    return tcp_listen_option();
}

bool PullableLine::connect(const Server& server)
{
    if (pty_)
        return pty_->ready();
    if (emulator_)
        return emulator_->accept_server();
    // Kept for come_back(), which dials the same address again.
    address_ = announced_tcp_address(server.console());
    tcp_ = std::make_unique<TcpClient>(address_);
    return tcp_->connected();
}

kob_client::ClientLine PullableLine::line() const
{
    if (pty_)
        return pty_->line();
    if (emulator_)
        return emulator_->line();
    // For the kinds where the client dials in, connect() must have run before this, since it
    // creates the object used here.
    return tcp_->line();
}

bool PullableLine::pull()
{
    // Replugging already puts the new terminal in place, so for this kind come_back() has only to
    // wait until the server opens it.
    if (pty_)
        return pty_->replug();
    if (emulator_) {
        emulator_->close_connection();
        return true;
    }
    tcp_->leave(cable_ == Cable::tcp_reset ? Departure::reset : Departure::close);
    return true;
}

bool PullableLine::come_back(const Server& server)
{
    if (pty_)
        return pty_->wait_until_opened_by(server.pid());
    if (emulator_)
        return emulator_->accept_server();
    tcp_ = std::make_unique<TcpClient>(address_);
    return tcp_->connected();
}

// --- The process -------------------------------------------------------------

ProcessUse process_use(pid_t pid)
{
    ProcessUse use;
    std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    std::string text;
    while (std::getline(status, text)) {
        if (text.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; strtol then passes the blanks and stops at
            // the unit, so "VmRSS:  1234 kB" gives 1234.
            use.resident_kib = std::strtol(text.c_str() + 6, nullptr, 10);
            break;
        }
    }
    for (const OpenDescriptor& descriptor : open_descriptors(pid))
        use.descriptors.push_back(descriptor.number + " -> " + descriptor.target);
    // Sorted so that two readings can be compared without regard to the order in which descriptors
    // were listed.
    std::sort(use.descriptors.begin(), use.descriptors.end());
    return use;
}

// rchar counts what the process got from read calls on anything, files as well as the line. The
// result is -1 when the count cannot be read.
long long bytes_read_by(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string text;
    while (std::getline(io, text)) {
        if (text.rfind("rchar:", 0) == 0)
            return std::strtoll(text.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool wait_until_read(pid_t pid, long long before, long long count, int timeout_ms)
{
    if (before < 0)
        return false;
    // With 1000 before and a count of 14, this waits for 1014. Take the first reading before
    // sending, or bytes already read would be waited for again.
    return wait_until(timeout_ms, [&] { return bytes_read_by(pid) >= before + count; });
}

// Whole entries are compared, so a descriptor number that now points at another target counts as
// added. Descriptors that were closed are not reported.
std::vector<std::string> descriptors_added(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> added;
    for (const std::string& entry : after)
        if (std::find(before.begin(), before.end(), entry) == before.end())
            added.push_back(entry);
    return added;
}

} // namespace e2e

// Opening kobc's line: a terminal in raw mode, or a TCP connection to a
// server that listens. The terminal settings come from the same module the
// server uses for its own lines.

#include "kobc/kobc_line.h"

#include "platform/host/device_claim.h"
#include "platform/host/line_address.h"
#include "platform/host/os_lines.h"
#include "platform/host/os_sockets.h"
#include "platform/host/pty_link.h"
#include "platform/host/socket_address.h"
#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kobc {

namespace {
// kobc's reading of a --line value, in the server's own forms: a path is a
// terminal, tcp:[HOST:]PORT a server that listens there. What makes the
// server a line of its own (pty, connect:) names none for kobc.
bool client_address(const std::string& name, LineAddress& address, std::string& reason)
{
    constexpr char tcp_forms[] = "a TCP line is tcp:HOST:PORT or tcp:PORT";
    if (Failure form = parse_line_address(name, address); form.failed()) {
        reason = failure_message(form);
        if (address.kind == LineKind::tcp_connect)
            reason = tcp_forms;
        else if (address.kind == LineKind::tcp_listen)
            reason = reason.substr(0, reason.find(" (")) + "; " + tcp_forms;
        return false;
    }
    switch (address.kind) {
    case LineKind::device:
    case LineKind::tcp_listen:
        return true;
    case LineKind::pty:
        reason = address.path.empty() ? "kobc takes the path that kob --line=pty shows (a file called pty is ./pty)"
                                      : "kobc takes the link itself: --line=" + address.path;
        return false;
    case LineKind::tcp_connect:
        reason = tcp_forms;
        return false;
    }
    return false;
}

// Waits for a non-blocking connect to finish: 0, or -errno of the failure.
int finish_connect(int fd, int timeout_ms)
{
    pollfd wait = {fd, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return -ETIMEDOUT;
    if (ready < 0)
        return -errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -errno;
    return -error;
}

// Takes the terminal for this kobc alone: the record lock every kobc takes,
// and off a pseudo-terminal the flock of other programs (kobc_line.h).
bool lock_terminal(int fd, const std::string& name, std::string& reason)
{
    int result = lock_whole_terminal(fd);
    if (result == -EAGAIN || result == -EACCES) {
        reason = "another kobc is using " + name + " (one kobc at a time on a line: try again when it ends)";
        return false;
    }
    // A terminal without record locks still gets the flock below.
    if (on_pseudo_terminal_file_system(fd))
        return true;
    int error = lock_device(fd);
    if (error == 0)
        return true;
    reason = "cannot open the line " + name + ": " + failure_message(claim_failure(error));
    return false;
}

// A connection to the first of the addresses of `host` that answers; why
// there is none.
Failure connect_tcp(const std::string& host, const std::string& port, int timeout_ms, UniqueFd& connected)
{
    std::vector<SocketAddress> addresses;
    Failure failure = resolve_tcp_address(host, port, AddressUse::connect, addresses);
    if (failure.failed())
        return failure;
    for (const SocketAddress& address : addresses) {
        int opened = open_stream_socket(address.storage.ss_family);
        if (opened < 0) {
            failure = {opened, "socket"};
            continue;
        }
        UniqueFd fd(opened);
        int error = 0;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
            error = errno == EINPROGRESS ? finish_connect(fd.get(), timeout_ms) : -errno;
        if (error == 0) {
            set_no_delay(fd.get()); // each answer byte goes out at once
            connected = std::move(fd);
            return {};
        }
        failure = {error, "connect " + address_text(address)};
    }
    return failure;
}
} // namespace

bool check_line_name(const std::string& name, std::string& reason)
{
    LineAddress address;
    return client_address(name, address, reason);
}

std::unique_ptr<ClientConnection> ClientConnection::open(const LineSettings& settings, std::string& reason)
{
    std::unique_ptr<ClientConnection> connection(new ClientConnection);
    const std::string& name = settings.name;
    if (name.empty()) {
        reason = "no line given";
        return nullptr;
    }
    LineAddress address;
    if (!client_address(name, address, reason)) {
        reason = "cannot open the line " + name + ": " + reason;
        return nullptr;
    }
    if (address.kind == LineKind::tcp_listen) {
        Failure failure = connect_tcp(address.host, address.port, settings.connect_timeout_ms, connection->fd_);
        if (failure.failed()) {
            reason = "cannot open the line " + name + ": " + failure_message(failure);
            return nullptr;
        }
        connection->threshold_.attach(connection->fd_.get());
        return connection;
    }

    // A stale link of kob --line=pty:PATH leads to a number that may be
    // another program's terminal by now: never opened.
    std::string target;
    if (pty_link_left_behind(address.path, target)) {
        reason = "cannot open the line " + name + ": the kob that linked it to " + target +
                 " is gone (the link was left behind; start kob --line=pty:" + address.path + " again)";
        return nullptr;
    }
    int fd = ::open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open the line " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    connection->fd_.reset(fd);
    if (!::isatty(fd)) {
        reason = "cannot open the line " + name + ": not a terminal (a serial device, or the path kob --line=pty shows)";
        return nullptr;
    }
    // Before any setting changes: a second kobc leaves the first one's alone.
    if (!lock_terminal(fd, name, reason))
        return nullptr;
    if (int error = tty_save(fd, connection->saved_); error != 0) {
        reason = "cannot open the line " + name + ": " + failure_message(tty_save_failure(error));
        return nullptr;
    }
    connection->terminal_ = true;
    FlowControl flow = settings.hardware_flow ? FlowControl::rts_cts : FlowControl::none;
    LineFrame frame;
    frame.bits_per_second = settings.bits_per_second;
    if (Failure raw = tty_make_raw(fd, flow); raw.failed()) {
        reason = "cannot open the line " + name + ": " + failure_message(raw);
        return nullptr;
    }
    if (FrameOutcome applied = tty_apply_frame(fd, frame); !applied.kept()) {
        reason = "cannot open the line " + name + ": " + frame_outcome_message(applied);
        return nullptr;
    }
    tty_set_modem_control(fd, ModemControl{true, true}, flow);
    connection->threshold_.attach(fd);
    return connection;
}

ClientConnection::~ClientConnection()
{
    // Every exchange ends with an answer from the server, so nothing of
    // ours is still on its way: the old settings can go back at once.
    if (fd_.valid() && terminal_)
        static_cast<void>(tty_restore(fd_.get(), saved_)); // on the way out: nothing better to do
}

} // namespace kobc

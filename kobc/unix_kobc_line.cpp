// kobc's line on a POSIX host (kobc_line.h): a terminal in raw mode, or a
// TCP connection to a server that listens, each a non-blocking descriptor.
// The terminal settings come from the same module the server uses for its
// own lines.

#include "kobc/kobc_line.h"

#include "platform/base/unique_fd.h"
#include "platform/host/device_claim.h"
#include "platform/host/os_lines.h"
#include "platform/host/os_sockets.h"
#include "platform/host/pty_link.h"
#include "platform/host/socket_address.h"
#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kobc {

struct ClientConnection::HostLine {
    UniqueFd fd;
    bool terminal = false;
    termios saved{};
    ReceiveThreshold threshold;
};

namespace {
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

ClientConnection::ClientConnection() : host_(std::make_unique<HostLine>()) {}

int ClientConnection::fd() const { return host_->fd.get(); }

ReceiveThreshold* ClientConnection::threshold() { return &host_->threshold; }

bool ClientConnection::open_host_line(const LineAddress& address, const LineSettings& settings, std::string& reason)
{
    const std::string& name = settings.name;
    if (address.kind == LineKind::tcp_listen) {
        Failure failure = connect_tcp(address.host, address.port, settings.connect_timeout_ms, host_->fd);
        if (failure.failed()) {
            reason = "cannot open the line " + name + ": " + failure_message(failure);
            return false;
        }
        host_->threshold.attach(host_->fd.get());
        return true;
    }

    // A stale link of kob --line=pty:PATH leads to a number that may be
    // another program's terminal by now: never opened.
    std::string target;
    if (pty_link_left_behind(address.path, target)) {
        reason = "cannot open the line " + name + ": the kob that linked it to " + target +
                 " is gone (the link was left behind; start kob --line=pty:" + address.path + " again)";
        return false;
    }
    int fd = ::open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open the line " + name + ": " + std::strerror(errno);
        return false;
    }
    host_->fd.reset(fd);
    if (!::isatty(fd)) {
        reason = "cannot open the line " + name + ": not a terminal (a serial device, or the path kob --line=pty shows)";
        return false;
    }
    // Before any setting changes: a second kobc leaves the first one's alone.
    if (!lock_terminal(fd, name, reason))
        return false;
    if (int error = tty_save(fd, host_->saved); error != 0) {
        reason = "cannot open the line " + name + ": " + failure_message(tty_save_failure(error));
        return false;
    }
    host_->terminal = true;
    FlowControl flow = settings.hardware_flow ? FlowControl::rts_cts : FlowControl::none;
    LineFrame frame;
    frame.bits_per_second = settings.bits_per_second;
    if (Failure raw = tty_make_raw(fd, flow); raw.failed()) {
        reason = "cannot open the line " + name + ": " + failure_message(raw);
        return false;
    }
    if (FrameOutcome applied = tty_apply_frame(fd, frame); !applied.kept()) {
        reason = "cannot open the line " + name + ": " + frame_outcome_message(applied);
        return false;
    }
    tty_set_modem_control(fd, ModemControl{true, true}, flow);
    host_->threshold.attach(fd);
    return true;
}

ClientConnection::~ClientConnection()
{
    // Every exchange ends with an answer from the server, so nothing of
    // ours is still on its way: the old settings can go back at once.
    if (host_->fd.valid() && host_->terminal)
        static_cast<void>(tty_restore(host_->fd.get(), host_->saved)); // on the way out: nothing better to do
}

} // namespace kobc

// kobc's reading of its --line, which every host shares; the host opens
// what it names (unix_kobc_line.cpp).

#include "kobc/kobc_line.h"

#include "platform/base/failure.h"
#include "platform/host/line_address.h"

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
    // The host's reason is a whole message: "another kobc is using ..."
    // says more than that the line cannot be opened.
    if (!connection->open_host_line(address, settings, reason))
        return nullptr;
    return connection;
}

} // namespace kobc

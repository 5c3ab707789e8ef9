/*
 * Turns the text of a line address into a LineAddress, and that into an open line.
 * parse_line_address does the splitting without touching the host; open_line builds on it, picks
 * the line end by kind and records the text to announce. line_listens_beyond_loopback parses the
 * same text again and resolves the host itself, so it needs no open line. Reasons for a failed
 * parse or open travel back through the caller's string.
 */
#include "platform/host/line_address.h"

#include "platform/host/connect_line.h"
#include "platform/host/device_line.h"
#include "platform/host/pty_line.h"
#include "platform/host/socket_address.h"
#include "platform/host/tcp_line.h"

#include <cstdlib>

namespace {
constexpr char tcp_prefix[] = "tcp:";
constexpr char connect_prefix[] = "connect:";
constexpr char loopback_address[] = "127.0.0.1";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Digits are checked before strtoul, which would also take a sign or leading blanks, and the limit
// of five characters keeps it from overflowing. "65535" passes and "65536" fails; "0" passes.
bool valid_port(const std::string& port)
{
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::strtoul(port.c_str(), nullptr, 10) <= 65535;
}

// "HOST:PORT" or "[V6]:PORT" into its two parts.
bool split_host_port(const std::string& text, std::string& host, std::string& port)
{
    // The last colon divides, since an IPv6 host has colons of its own: "[::1]:5000" gives "[::1]"
    // and "5000", and the brackets then come off to leave "::1".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        host = host.substr(1, host.size() - 2);
    }
    return valid_port(port);
}
} // namespace

bool parse_line_address(const std::string& text, LineAddress& address, std::string& reason)
{
    // A reused address must not keep fields of an earlier parse.
    address = LineAddress{};
    if (text.empty()) {
        address.path = default_line;
        return true;
    }
    if (text == "pty") {
        address.kind = LineKind::pty;
        return true;
    }
    if (starts_with(text, tcp_prefix)) {
        // sizeof counts the terminating NUL, so 5 - 1 skips the four characters of the prefix.
        std::string rest = text.substr(sizeof tcp_prefix - 1);
        address.kind = LineKind::tcp_listen;
        if (valid_port(rest)) {
            address.host = loopback_address; // only this host, unless told otherwise
            address.port = rest;
            return true;
        }
        if (split_host_port(rest, address.host, address.port))
            return true;
        reason = "'" + text + "': tcp wants [ADDR:]PORT";
        return false;
    }
    if (starts_with(text, connect_prefix)) {
        address.kind = LineKind::tcp_connect;
        if (split_host_port(text.substr(sizeof connect_prefix - 1), address.host, address.port))
            return true;
        reason = "'" + text + "': connect wants HOST:PORT";
        return false;
    }
    address.path = text;
    return true;
}

OpenedLine open_line(const std::string& text, const LineOptions& options, std::string& reason)
{
    OpenedLine opened;
    LineAddress address;
    if (!parse_line_address(text, address, reason))
        return opened;
    switch (address.kind) {
    case LineKind::device: {
        FlowControl flow = options.hardware_flow ? FlowControl::rts_cts : FlowControl::none;
        opened.line = DeviceLine::open(address.path, flow, reason);
        opened.announce = address.path;
        break;
    }
    case LineKind::pty: {
        std::unique_ptr<PtyLine> pty = PtyLine::open(reason);
        // Asked before the move below, which leaves pty null; LineEnd itself has no slave_path().
        if (pty)
            opened.announce = pty->slave_path();
        opened.line = std::move(pty);
        break;
    }
    case LineKind::tcp_listen: {
        std::unique_ptr<TcpListenLine> listener = TcpListenLine::open(address.host, address.port, reason);
        if (listener)
            opened.announce = tcp_prefix + listener->listening_on();
        opened.line = std::move(listener);
        break;
    }
    case LineKind::tcp_connect:
        opened.line = TcpConnectLine::open(address.host, address.port, reason);
        opened.announce = text;
        break;
    default:
        reason = "unknown kind of line";
        break;
    }
    // The device and connect cases set announce without looking at the result, so a failed open is
    // cleared here for every kind.
    if (!opened.line)
        opened.announce.clear();
    return opened;
}

bool line_listens_beyond_loopback(const std::string& text)
{
    LineAddress address;
    std::string reason;
    if (!parse_line_address(text, address, reason) || address.kind != LineKind::tcp_listen)
        return false;
    std::vector<SocketAddress> addresses;
    if (!resolve_tcp_address(address.host, address.port, AddressUse::listen, addresses, reason))
        return false;
    // A name can resolve to several addresses; one outside loopback is enough.
    for (const SocketAddress& resolved : addresses) {
        if (!is_loopback(resolved))
            return true;
    }
    return false;
}

#include "platform/host/line_address.h"

#include "platform/host/os_line_open.h"

#include <cstdlib>

namespace {
constexpr char tcp_prefix[] = "tcp:";
constexpr char connect_prefix[] = "connect:";
constexpr char pty_prefix[] = "pty:";
constexpr char loopback_address[] = "127.0.0.1";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A port's digits, at most 65535; false with the reason otherwise.
bool check_port(const std::string& port, std::string& reason)
{
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        reason = port.empty() ? "no port given" : "'" + port + "' is no port number";
        return false;
    }
    if (port.size() > 5 || std::strtoul(port.c_str(), nullptr, 10) > 65535) {
        reason = "port " + port + " is beyond 65535, the highest";
        return false;
    }
    return true;
}

// "HOST:PORT" or "[V6]:PORT" into its two parts.
bool split_host_port(const std::string& text, std::string& host, std::string& port, std::string& reason)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        reason = colon == std::string::npos ? "a host and a port are wanted" : "no host before the port";
        return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            reason = "an IPv6 address goes in brackets: [ADDR]:PORT";
            return false;
        }
        host = host.substr(1, host.size() - 2);
    }
    return check_port(port, reason);
}
} // namespace

bool parse_line_address(const std::string& text, LineAddress& address, std::string& reason)
{
    address = LineAddress{};
    if (text.empty()) {
        address.path = default_line;
        return true;
    }
    if (text == "pty") {
        address.kind = LineKind::pty;
        return true;
    }
    if (starts_with(text, pty_prefix)) {
        address.kind = LineKind::pty;
        address.path = text.substr(sizeof pty_prefix - 1);
        if (!address.path.empty())
            return true;
        reason = "pty: wants the path of the link to make (pty:PATH)";
        return false;
    }
    if (starts_with(text, tcp_prefix)) {
        std::string rest = text.substr(sizeof tcp_prefix - 1);
        address.kind = LineKind::tcp_listen;
        if (rest.find(':') == std::string::npos) {
            address.host = loopback_address; // only this host, unless told otherwise
            address.port = rest;
            if (check_port(rest, reason))
                return true;
        } else if (split_host_port(rest, address.host, address.port, reason)) {
            return true;
        }
        reason += " (tcp:PORT or tcp:ADDR:PORT)";
        return false;
    }
    if (starts_with(text, connect_prefix)) {
        address.kind = LineKind::tcp_connect;
        if (split_host_port(text.substr(sizeof connect_prefix - 1), address.host, address.port, reason))
            return true;
        reason += " (connect:HOST:PORT)";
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
    case LineKind::device:
        opened = open_device_line(address.path, options.hardware_flow ? FlowControl::rts_cts : FlowControl::none, reason);
        break;
    case LineKind::pty:
        opened = open_pty_line(address.path, reason);
        break;
    case LineKind::tcp_listen:
        opened = open_tcp_listen_line(address.host, address.port, reason);
        break;
    case LineKind::tcp_connect:
        opened = open_tcp_connect_line(address.host, address.port, reason);
        opened.announce = text;
        break;
    default:
        reason = "unknown kind of line";
        break;
    }
    if (!opened.line)
        opened.announce.clear();
    return opened;
}

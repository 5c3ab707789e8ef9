/*
 * Turns the text of a line option into a kind plus path or host and port, then hands those to the
 * opener for that kind. Parsing only splits and checks text, so a bad value fails before anything
 * is opened. Failures travel as values: the parser returns one, and open_line passes it out
 * through its parameter beside an empty result.
 */
#include "platform/host/line_address.h"

#include "platform/host/os_line_open.h"

#include <cstdlib>

namespace {
constexpr char tcp_prefix[] = "tcp:";
constexpr char connect_prefix[] = "connect:";
constexpr char pty_prefix[] = "pty:";
constexpr char loopback_address[] = "127.0.0.1";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A port's digits, at most 65535; what is wrong otherwise.
Failure check_port(const std::string& port)
{
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return {0, port.empty() ? "no port given" : "'" + port + "' is no port number"};
    // Length is tested first, so strtoul never sees more than five digits and cannot overflow:
    // 123456 fails by length, 65536 by value.
    if (port.size() > 5 || std::strtoul(port.c_str(), nullptr, 10) > 65535)
        return {0, "port " + port + " is beyond 65535, the highest"};
    return {};
}

// "HOST:PORT" or "[V6]:PORT" into its two parts.
Failure split_host_port(const std::string& text, std::string& host, std::string& port)
{
    // The last colon divides the two, since an IPv6 host has colons of its own: "[::1]:5000" gives
    // "[::1]" and "5000".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return {0, colon == std::string::npos ? "a host and a port are wanted" : "no host before the port"};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.front() == '[') {
        // Under three characters there is nothing between the brackets, as in "[]".
        if (host.size() < 3 || host.back() != ']')
            return {0, "an IPv6 address goes in brackets: [ADDR]:PORT"};
        host = host.substr(1, host.size() - 2);
    }
    return check_port(port);
}

// `failure` with the form wanted after its words.
Failure with_form(Failure failure, const char* form)
{
    if (failure.failed())
        failure.context += form;
    return failure;
}
} // namespace

Failure parse_line_address(const std::string& text, LineAddress& address)
{
    // Clears whatever an earlier parse left; after a failure the address may be partly filled, so
    // it counts only on success.
    address = LineAddress{};
    if (text.empty()) {
        address.path = default_line;
        return {};
    }
    if (text == "pty") {
        address.kind = LineKind::pty;
        return {};
    }
    if (starts_with(text, pty_prefix)) {
        address.kind = LineKind::pty;
        // sizeof includes the closing NUL, hence the minus one: "pty:/tmp/a" loses four characters
        // and leaves "/tmp/a".
        address.path = text.substr(sizeof pty_prefix - 1);
        if (address.path.empty())
            return {0, "pty: wants the path of the link to make (pty:PATH)"};
        return {};
    }
    if (starts_with(text, tcp_prefix)) {
        std::string rest = text.substr(sizeof tcp_prefix - 1);
        address.kind = LineKind::tcp_listen;
        if (rest.find(':') != std::string::npos)
            return with_form(split_host_port(rest, address.host, address.port), " (tcp:PORT or tcp:ADDR:PORT)");
        address.host = loopback_address; // only this host, unless told otherwise
        address.port = rest;
        return with_form(check_port(rest), " (tcp:PORT or tcp:ADDR:PORT)");
    }
    if (starts_with(text, connect_prefix)) {
        address.kind = LineKind::tcp_connect;
        return with_form(split_host_port(text.substr(sizeof connect_prefix - 1), address.host, address.port),
                         " (connect:HOST:PORT)");
    }
    // Whatever matches no form above is a device path, so a mistyped prefix is not refused here.
    address.path = text;
    return {};
}

OpenedLine open_line(const std::string& text, const LineOptions& options, Failure& failure)
{
    OpenedLine opened;
    LineAddress address;
    failure = parse_line_address(text, address);
    if (failure.failed())
        return opened;
    switch (address.kind) {
    case LineKind::device:
        opened = open_device_line(address.path, options.hardware_flow ? FlowControl::rts_cts : FlowControl::none, failure);
        break;
    case LineKind::pty:
        opened = open_pty_line(address.path, failure);
        break;
    case LineKind::tcp_listen:
        opened = open_tcp_listen_line(address.host, address.port, failure);
        break;
    case LineKind::tcp_connect:
        opened = open_tcp_connect_line(address.host, address.port, failure);
        // Set after the assignment above, which replaces the whole struct.
        opened.announce = text;
        break;
    default:
        failure = {0, "unknown kind of line"};
        break;
    }
    // The connect case sets its text even when opening failed.
    if (!opened.line)
        opened.announce.clear();
    return opened;
}

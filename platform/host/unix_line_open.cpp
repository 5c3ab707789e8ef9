/*
 * Opens a line end as a device, a pseudo-terminal or a listening or connecting TCP socket, and
 * hands it back as an OpenedLine, with the reason for a failure left in the caller's Failure. A
 * separate check resolves a listening address to tell whether it reaches beyond loopback.
 */
#include "platform/host/os_line_open.h"

#include "platform/host/connect_line.h"
#include "platform/host/device_line.h"
#include "platform/host/pty_line.h"
#include "platform/host/socket_address.h"
#include "platform/host/tcp_line.h"

const char default_line[] = "/dev/ttyS0";

OpenedLine open_device_line(const std::string& path, FlowControl flow, Failure& failure)
{
    return {DeviceLine::open(path, flow, failure), path};
}

OpenedLine open_pty_line(const std::string& link, Failure& failure)
{
    OpenedLine opened;
    std::unique_ptr<PtyLine> pty = PtyLine::open(failure, link);
    // Asked before the move below empties pty; after a failed open the line stays null.
    if (pty)
        opened.announce = pty->line_path();
    opened.line = std::move(pty);
    return opened;
}

OpenedLine open_tcp_listen_line(const std::string& host, const std::string& port, Failure& failure)
{
    return opened_listener(TcpListenLine::open(host, port, failure));
}

OpenedLine open_tcp_connect_line(const std::string& host, const std::string& port, Failure& failure)
{
    return {TcpConnectLine::open(host, port, failure), {}};
}

bool line_listens_beyond_loopback(const std::string& text)
{
    LineAddress address;
    // False also for text that does not parse, another kind of line or an unresolvable host.
    if (parse_line_address(text, address).failed() || address.kind != LineKind::tcp_listen)
        return false;
    std::vector<SocketAddress> addresses;
    if (resolve_tcp_address(address.host, address.port, AddressUse::listen, addresses).failed())
        return false;
    for (const SocketAddress& resolved : addresses) {
        if (!is_loopback(resolved))
            return true;
    }
    return false;
}

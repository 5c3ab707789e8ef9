#include "platform/host/line_address.h"

#include "platform/host/connect_line.h"
#include "platform/host/device_line.h"
#include "platform/host/pty_line.h"
#include "platform/host/socket_address.h"
#include "platform/host/tcp_line.h"

const char default_line[] = "/dev/ttyS0";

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
        std::unique_ptr<PtyLine> pty = PtyLine::open(reason, address.path);
        if (pty)
            opened.announce = pty->line_path();
        opened.line = std::move(pty);
        break;
    }
    case LineKind::tcp_listen: {
        std::unique_ptr<TcpListenLine> listener = TcpListenLine::open(address.host, address.port, reason);
        if (listener)
            opened.announce = "tcp:" + listener->listening_on();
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
    for (const SocketAddress& resolved : addresses) {
        if (!is_loopback(resolved))
            return true;
    }
    return false;
}

#include "platform/host/os_line_open.h"

#include "platform/host/windows_com_line.h"
#include "platform/host/windows_connect_line.h"
#include "platform/host/windows_tcp_line.h"

const char default_line[] = "COM1";

namespace {
// The Windows line ends say why they failed in words alone.
template <typename Line, typename Open>
OpenedLine opened_or_why(Open open, Failure& failure)
{
    std::string reason;
    std::unique_ptr<Line> line = open(reason);
    if (!line)
        failure = {0, reason};
    return {std::move(line), {}};
}
} // namespace

OpenedLine open_device_line(const std::string& path, FlowControl flow, Failure& failure)
{
    OpenedLine opened =
        opened_or_why<ComLine>([&](std::string& reason) { return ComLine::open(path, flow, reason); }, failure);
    opened.announce = path;
    return opened;
}

OpenedLine open_pty_line(const std::string&, Failure& failure)
{
    failure = {0, "Windows has no pseudo-terminals: an emulator reaches kob by a TCP line (--line=tcp:PORT), a cable by a "
                  "COM port (--line=COM3)"};
    return {};
}

OpenedLine open_tcp_listen_line(const std::string& host, const std::string& port, Failure& failure)
{
    std::string reason;
    std::unique_ptr<WinsockListenLine> listener = WinsockListenLine::open(host, port, reason);
    if (!listener)
        failure = {0, reason};
    return opened_listener(std::move(listener));
}

OpenedLine open_tcp_connect_line(const std::string& host, const std::string& port, Failure& failure)
{
    return opened_or_why<WinsockConnectLine>(
        [&](std::string& reason) { return WinsockConnectLine::open(host, port, reason); }, failure);
}

bool line_listens_beyond_loopback(const std::string& text)
{
    LineAddress address;
    if (parse_line_address(text, address).failed() || address.kind != LineKind::tcp_listen)
        return false;
    return WinsockListenLine::reaches_beyond_loopback(address.host, address.port);
}

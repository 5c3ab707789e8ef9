/*
 * Maps each way of opening a line to its Windows line end: a COM port, a TCP listener or a TCP
 * connection. Pseudo-terminals fail with a reason that names the alternatives.
 */
#include "platform/host/os_line_open.h"

#include "platform/host/windows_com_line.h"
#include "platform/host/windows_connect_line.h"
#include "platform/host/windows_tcp_line.h"

const char default_line[] = "COM1";

OpenedLine open_device_line(const std::string& path, FlowControl flow, Failure& failure)
{
    return {ComLine::open(path, flow, failure), path};
}

OpenedLine open_pty_line(const std::string&, Failure& failure)
{
    failure = {0, "Windows has no pseudo-terminals: an emulator reaches kob by a TCP line (--line=tcp:PORT), a cable by a "
                  "COM port (--line=COM3)"};
    return {};
}

OpenedLine open_tcp_listen_line(const std::string& host, const std::string& port, Failure& failure)
{
    return opened_listener(WinsockListenLine::open(host, port, failure));
}

OpenedLine open_tcp_connect_line(const std::string& host, const std::string& port, Failure& failure)
{
    return {WinsockConnectLine::open(host, port, failure), {}};
}

bool line_listens_beyond_loopback(const std::string& text)
{
    LineAddress address;
    // Text that does not parse counts as not listening, as does any other kind of line.
    if (parse_line_address(text, address).failed() || address.kind != LineKind::tcp_listen)
        return false;
    // Looks the host up: one non-loopback address among several is enough for true, and a failed
    // lookup gives false.
    return WinsockListenLine::reaches_beyond_loopback(address.host, address.port);
}

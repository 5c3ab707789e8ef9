#include "platform/host/os_line_open.h"

#include "platform/host/windows_com_line.h"

const char default_line[] = "COM1";

OpenedLine open_device_line(const std::string& path, FlowControl flow, std::string& reason)
{
    return {ComLine::open(path, flow, reason), path};
}

OpenedLine open_pty_line(const std::string&, std::string& reason)
{
    // FIXME: name the TCP line here too once the Windows build has one.
    reason = "Windows has no pseudo-terminals: name a COM port (--line=COM3)";
    return {};
}

// FIXME: TCP lines through Winsock (listen, accept, connect, an event per
// socket for the wait through WSAEventSelect).
OpenedLine open_tcp_listen_line(const std::string&, const std::string&, std::string& reason)
{
    reason = "the Windows build has no TCP lines yet: name a COM port (--line=COM3)";
    return {};
}

OpenedLine open_tcp_connect_line(const std::string& host, const std::string& port, std::string& reason)
{
    return open_tcp_listen_line(host, port, reason);
}

// No TCP line listens on Windows yet, on any address.
bool line_listens_beyond_loopback(const std::string&) { return false; }

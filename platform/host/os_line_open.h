#pragma once
// What opens each kind of line that --line names (line_address.h), behind
// one seam with a backend per host (cmake/kob_platform.cmake):
// unix_line_open.cpp on every POSIX host (a terminal device, a
// pseudo-terminal, a TCP listener and connector over POSIX sockets),
// windows_line_open.cpp on Windows (a COM port, a TCP listener and
// connector through Winsock; no pseudo-terminal, which it refuses with
// what to name instead).
//
// Each answers the line and what the caller announces for it, or a null
// line and why (failure_message makes the words the caller reports).

#include "platform/host/flow_control.h"
#include "platform/host/line_address.h"

#include <memory>
#include <string>

[[nodiscard]] OpenedLine open_device_line(const std::string& path, FlowControl flow, Failure& failure);
// `link`: the symbolic link to the slave to make, empty for none.
[[nodiscard]] OpenedLine open_pty_line(const std::string& link, Failure& failure);
[[nodiscard]] OpenedLine open_tcp_listen_line(const std::string& host, const std::string& port, Failure& failure);
[[nodiscard]] OpenedLine open_tcp_connect_line(const std::string& host, const std::string& port, Failure& failure);

// A listener opened (or not), announced as "tcp:" and the address it
// listens on.
template <typename Listener>
OpenedLine opened_listener(std::unique_ptr<Listener> listener)
{
    OpenedLine opened;
    if (listener)
        opened.announce = "tcp:" + listener->listening_on();
    opened.line = std::move(listener);
    return opened;
}

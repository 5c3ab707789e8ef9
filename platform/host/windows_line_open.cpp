#include "platform/host/line_address.h"

#include "platform/host/windows_com_line.h"

const char default_line[] = "COM1";

namespace {
// FIXME: name the TCP line here too once the Windows build has one.
constexpr char no_pseudo_terminals[] = "Windows has no pseudo-terminals: name a COM port (--line=COM3)";
} // namespace

OpenedLine open_line(const std::string& text, const LineOptions& options, std::string& reason)
{
    OpenedLine opened;
    LineAddress address;
    if (!parse_line_address(text, address, reason))
        return opened;
    switch (address.kind) {
    case LineKind::device: {
        FlowControl flow = options.hardware_flow ? FlowControl::rts_cts : FlowControl::none;
        opened.line = ComLine::open(address.path, flow, reason);
        opened.announce = address.path;
        break;
    }
    case LineKind::pty:
        reason = no_pseudo_terminals;
        break;
    case LineKind::tcp_listen:
    case LineKind::tcp_connect:
        // FIXME: TCP lines through Winsock (listen, accept, connect, an
        // event per socket for the wait).
        reason = "the Windows build has no TCP lines yet: name a COM port (--line=COM3)";
        break;
    default:
        reason = "unknown kind of line";
        break;
    }
    if (!opened.line)
        opened.announce.clear();
    return opened;
}

// No TCP line listens on Windows yet, on any address.
bool line_listens_beyond_loopback(const std::string&) { return false; }

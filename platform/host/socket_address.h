#pragma once
// TCP addresses of the socket line ends: name lookup, the loopback test and
// the text the server shows, and the options every connected socket gets.

#include "platform/base/failure.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

enum class AddressUse : uint8_t { listen, connect };

// The addresses of `host` (a name or a numeric address) and `port` (a
// number); a failure when there is none (the resolver's codes are no
// errno: its words for the code are the failure's).
[[nodiscard]] Failure resolve_tcp_address(const std::string& host, const std::string& port, AddressUse use,
                                          std::vector<SocketAddress>& addresses);

// 127.0.0.0/8, ::1 and IPv4-mapped loopback: reachable from this host only.
bool is_loopback(const SocketAddress& address);

// "127.0.0.1:5000", "[::1]:5000".
std::string address_text(const SocketAddress& address);

// The address a socket is bound to (for a listener on port 0, the port the
// system chose): 0 or -errno.
[[nodiscard]] int local_address(int fd, SocketAddress& address);

// Sends each small write at once (TCP_NODELAY): an answer of a few bytes
// must not wait for the acknowledgement of the last one.
void set_no_delay(int fd);

// Frees a connection whose peer vanished without a close (a host that
// crashed, a cable pulled on the far side): keepalive probes after two
// minutes of silence, and the connection ends when four of them, 15 s
// apart, or data sent go unanswered for three minutes.
void set_keepalive(int fd);

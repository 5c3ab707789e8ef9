#pragma once
// TCP addresses of the Windows socket line ends, through Winsock: its
// start, name lookup, the loopback test and the text the server shows, as
// socket_address.h on a POSIX host. Included by Windows backends alone.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

struct WinsockAddress {
    sockaddr_storage storage{};
    int length = 0;

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Starts Winsock once, for the whole run; false with the reason when it
// does not start.
[[nodiscard]] bool winsock_started(std::string& reason);

std::string winsock_error_text(int error);

// The addresses of `host` (a name or a numeric address) and `port` (a
// number), to listen on (`passive`) or to connect to; false with a reason
// when there is none.
[[nodiscard]] bool resolve_winsock_address(const std::string& host, const std::string& port, bool passive,
                                           std::vector<WinsockAddress>& addresses, std::string& reason);

// 127.0.0.0/8, ::1 and IPv4-mapped loopback: reachable from this host only.
bool is_loopback(const WinsockAddress& address);

// "127.0.0.1:5000", "[::1]:5000".
std::string address_text(const sockaddr* address, int length);

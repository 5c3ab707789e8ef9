/*
 * Turns a host and port into socket addresses, and addresses and Winsock errors back into text.
 * The lookup starts Winsock itself, so a caller that resolves first can go straight on to create
 * sockets.
 */
#include "platform/host/windows_socket_address.h"

#include <algorithm>
#include <cstring>

bool winsock_started(std::string& reason)
{
    // Run on the first call only, and its result kept: a failed start is not tried again, and each
    // later call reports the same error.
    static int error = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (error != 0)
        reason = "Winsock did not start (" + winsock_error_text(error) + ")";
    return error == 0;
}

std::string winsock_error_text(int error)
{
    switch (error) {
    case WSAEADDRINUSE:
        return "the port is in use";
    case WSAEADDRNOTAVAIL:
        return "no such address on this host";
    case WSAEACCES:
        return "permission denied";
    case WSAECONNREFUSED:
        return "connection refused";
    case WSAETIMEDOUT:
        return "no answer";
    case WSAHOST_NOT_FOUND:
        return "no such host";
    default:
        return "Winsock error " + std::to_string(error);
    }
}

bool resolve_winsock_address(const std::string& host, const std::string& port, bool passive,
                             std::vector<WinsockAddress>& addresses, std::string& reason)
{
    if (!winsock_started(reason))
        return false;
    addrinfo hints{};
    // IPv4 and IPv6 alike, so one name can give several addresses, kept in the order found.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        reason = "no address for " + host + " (" + winsock_error_text(error) + ")";
        return false;
    }
    // Reached only once the lookup succeeds: a failed one leaves the caller's list as it was.
    addresses.clear();
    for (const addrinfo* each = found; each; each = each->ai_next) {
        WinsockAddress address;
        // Bounded by the storage, and copied because freeaddrinfo releases the originals.
        address.length = static_cast<int>(std::min(each->ai_addrlen, sizeof address.storage));
        std::memcpy(&address.storage, each->ai_addr, static_cast<size_t>(address.length));
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (addresses.empty())
        reason = "no address for " + host;
    return !addresses.empty();
}

bool is_loopback(const WinsockAddress& address)
{
    if (address.storage.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.storage.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

std::string address_text(const sockaddr* address, int length)
{
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    // Numeric forms only: no reverse name lookup to wait for.
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (address->sa_family == AF_INET6)
        return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

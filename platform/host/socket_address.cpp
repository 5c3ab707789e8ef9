#include "platform/host/socket_address.h"

#include "platform/host/os_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

Failure resolve_tcp_address(const std::string& host, const std::string& port, AddressUse use,
                            std::vector<SocketAddress>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (use == AddressUse::listen ? AI_PASSIVE : AI_ADDRCONFIG);
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0)
        return {0, "cannot resolve " + host + ":" + port + ": " + ::gai_strerror(error)};
    addresses.clear();
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        return {0, "no TCP address for " + host + ":" + port};
    return {};
}

bool is_loopback(const SocketAddress& address)
{
    if (address.storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string address_text(const SocketAddress& address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return text;
}

int local_address(int fd, SocketAddress& address)
{
    address.length = sizeof address.storage;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) == 0 ? 0 : -errno;
}

void set_no_delay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_keepalive(int fd)
{
    constexpr int idle_seconds = 120;
    constexpr int interval_seconds = 15;
    constexpr int probes = 4;
    constexpr unsigned unanswered_ms = (idle_seconds + probes * interval_seconds) * 1000;
    int on = 1;
    // Where an option is refused the connection goes on without it: a
    // peer that vanished then holds it until the system's own limits.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    set_keep_alive_timing(fd, {idle_seconds, interval_seconds, probes, unanswered_ms});
}

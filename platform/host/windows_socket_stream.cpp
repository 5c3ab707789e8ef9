#include "platform/host/windows_socket_stream.h"

#include "platform/host/output_queue.h"

#include <winsock2.h>

namespace {
constexpr size_t queue_capacity = 4096;
} // namespace

WinsockStream::WinsockStream()
    : socket_(INVALID_SOCKET)
    , event_(WSACreateEvent())
{
}

WinsockStream::~WinsockStream()
{
    detach();
    WSACloseEvent(event_);
}

bool WinsockStream::open() const { return socket_ != INVALID_SOCKET; }

void WinsockStream::attach(uintptr_t socket)
{
    detach();
    WSAEventSelect(socket, event_, FD_READ | FD_WRITE | FD_CLOSE);
    // Each small write at once, and a connection whose peer vanished
    // without a close freed (keepalive, at the system's timing).
    BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    socket_ = socket;
}

void WinsockStream::close_socket()
{
    if (!open())
        return;
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    WSAResetEvent(event_);
}

void WinsockStream::detach()
{
    queued_.clear();
    close_socket();
    departed_ = false;
}

void WinsockStream::peer_gone()
{
    departed_ = true;
    queued_.clear();
}

size_t WinsockStream::read(uint8_t* buffer, size_t capacity)
{
    size_t count = 0;
    while (open() && count < capacity) {
        int got = recv(socket_, reinterpret_cast<char*>(buffer + count), static_cast<int>(capacity - count), 0);
        if (got > 0) {
            count += static_cast<size_t>(got);
            if (!departed_)
                break; // one receive takes what is there; more signals the event
            continue;
        }
        if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK && !departed_)
            break;
        // Its close read (0), a reset, or a departed peer with nothing
        // more: every byte it sent is in.
        peer_gone();
        close_socket();
    }
    return count;
}

size_t WinsockStream::write(const uint8_t* data, size_t count)
{
    size_t taken = queue_flushing(queued_, queue_capacity, data, count, [this] { flush(); }, [this] { return attached(); });
    return attached() ? taken : count; // nobody connected: dropped
}

void WinsockStream::flush()
{
    while (attached() && !queued_.empty()) {
        int sent = send(socket_, reinterpret_cast<const char*>(queued_.data()), static_cast<int>(queued_.size()), 0);
        if (sent > 0) {
            queued_.erase(queued_.begin(), queued_.begin() + sent);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            peer_gone(); // a reset: what it sent before is still read
        return;          // full: Winsock signals room to write
    }
}

bool WinsockStream::holds_input() const
{
    if (!open())
        return false;
    if (departed_)
        return true;
    u_long unread = 0;
    return ioctlsocket(socket_, FIONREAD, &unread) == 0 && unread > 0;
}

void WinsockStream::add_wait_items(std::vector<WaitItem>& items) const
{
    if (open())
        items.push_back({event_, static_cast<short>(wait_input | (output_pending() ? wait_output : 0)), 0});
}

void WinsockStream::after_wait()
{
    WSANETWORKEVENTS events{};
    if (!open() || WSAEnumNetworkEvents(socket_, event_, &events) != 0)
        return;
    if (events.lNetworkEvents & FD_CLOSE)
        peer_gone(); // its last bytes are still read
    if (events.lNetworkEvents & FD_WRITE)
        flush();
}

/*
 * Runs an outgoing TCP connection as a small state machine driven from the wait loop.
 * start_connect issues a non-blocking connect, after_poll passes its answer to finish_connect, and
 * success moves the socket into connection_, which then carries the bytes. A failure at either
 * step goes through wait_for_retry, which sets waiting_ and the time of the next attempt. A valid
 * connecting_->socket thus means an attempt is under way, and it never coincides with waiting_.
 */
#include "platform/host/windows_connect_line.h"

#include "platform/host/windows_socket_address.h"

// The addresses to connect to, taken in turn, and the connect in progress
// with the event Winsock signals its answer by.
struct WinsockConnecting {
    WinsockConnecting()
        : event(WSACreateEvent())
    {
    }
    ~WinsockConnecting()
    {
        close();
        WSACloseEvent(event);
    }
    WinsockConnecting(const WinsockConnecting&) = delete;
    WinsockConnecting& operator=(const WinsockConnecting&) = delete;

    // Also resets the event, so that an answer signalled for the abandoned attempt cannot wake the
    // wait for the next one.
    void close()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        socket = INVALID_SOCKET;
        WSAResetEvent(event);
    }
    // The socket whose connect has ended, handed over (INVALID_SOCKET no more here).
    SOCKET take()
    {
        // Emptied here so that a later close() does not close a socket the stream now holds.
        SOCKET connected = socket;
        socket = INVALID_SOCKET;
        return connected;
    }

    std::vector<WinsockAddress> addresses;
    size_t next_address = 0;
    SOCKET socket = INVALID_SOCKET; // a socket whose connect is in progress
    WSAEVENT event;
};

WinsockConnectLine::WinsockConnectLine(int retry_interval_ms)
    : retry_interval_ms_(retry_interval_ms)
    , connecting_(std::make_unique<WinsockConnecting>())
{
}

std::unique_ptr<WinsockConnectLine> WinsockConnectLine::open(const std::string& host, const std::string& port,
                                                             Failure& failure, int retry_interval_ms)
{
    std::unique_ptr<WinsockConnectLine> line(new WinsockConnectLine(retry_interval_ms));
    std::string reason;
    if (!resolve_winsock_address(host, port, false, line->connecting_->addresses, reason)) {
        failure = {0, reason};
        return nullptr;
    }
    // A colon in the host marks an IPv6 address, bracketed to keep the port apart: ::1 and 5555
    // give [::1]:5555.
    line->connection_.set_target((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port);
    line_event("connecting to %s", line->connection_.target().c_str());
    // A connect that fails at once does not fail open(): the line is returned already waiting for
    // its retry.
    line->start_connect();
    return line;
}

WinsockConnectLine::~WinsockConnectLine() { connection_.stream().flush(); }

void WinsockConnectLine::wait_for_retry(const std::string& reason)
{
    connecting_->close();
    waiting_ = true;
    next_retry_ = retry_after(retry_interval_ms_);
    retry_notice_.failed(connection_.target(), Failure{0, reason});
}

// Must be called with no connect in progress, since the socket member is overwritten without being
// closed.
void WinsockConnectLine::start_connect()
{
    waiting_ = false;
    WinsockConnecting& connecting = *connecting_;
    const WinsockAddress& address = connecting.addresses[connecting.next_address];
    // Advanced before the outcome is known, so a failed address is not tried twice running: two
    // addresses go 0, 1, 0. The list must not be empty, or the remainder divides by zero.
    connecting.next_address = (connecting.next_address + 1) % connecting.addresses.size(); // each address in turn
    connecting.socket = ::socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (connecting.socket == INVALID_SOCKET) {
        wait_for_retry("socket: " + winsock_error_text(WSAGetLastError()));
        return;
    }
    // Non-blocking from here on: the answer comes as FD_CONNECT.
    WSAEventSelect(connecting.socket, connecting.event, FD_CONNECT);
    // WSAEWOULDBLOCK is the normal result here. The error text is built before wait_for_retry
    // closes the socket, which could change the last error.
    if (connect(connecting.socket, address.address(), address.length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        wait_for_retry("connect: " + winsock_error_text(WSAGetLastError()));
}

void WinsockConnectLine::finish_connect()
{
    WSANETWORKEVENTS events{};
    // Passing the event also resets it and clears the recorded events, so each answer is seen
    // once.
    if (WSAEnumNetworkEvents(connecting_->socket, connecting_->event, &events) != 0 ||
        !(events.lNetworkEvents & FD_CONNECT))
        return; // no answer yet
    if (int error = events.iErrorCode[FD_CONNECT_BIT]; error != 0) {
        wait_for_retry("connect: " + winsock_error_text(error)); // refused: nobody listens yet
        return;
    }
    connection_.stream().attach(connecting_->take());
    retry_notice_.clear();
    connection_.connected();
}

size_t WinsockConnectLine::read(uint8_t* buffer, size_t capacity) { return connection_.read(buffer, capacity); }

size_t WinsockConnectLine::write(const uint8_t* data, size_t count) { return connection_.write(data, count); }

void WinsockConnectLine::flush() { connection_.flush(); }

void WinsockConnectLine::add_poll_descriptors(std::vector<WaitItem>& items)
{
    connection_.stream().add_wait_items(items);
    if (connecting_->socket != INVALID_SOCKET)
        items.push_back({connecting_->event, wait_output, 0}); // the connect's answer
}

void WinsockConnectLine::after_poll(const WaitItem*, size_t)
{
    connection_.stream().after_wait();
    connection_.notice_loss();
    // One step at most per call: a connect started here gets its answer looked at after a later
    // wait.
    if (connecting_->socket != INVALID_SOCKET)
        finish_connect();
    else if (waiting_ && RetryClock::now() >= next_retry_)
        start_connect();
}

int WinsockConnectLine::retry_timeout_ms() const
{
    // -1 sets no time limit, as an event ends the wait in the other states.
    return waiting_ ? milliseconds_until(next_retry_, retry_interval_ms_) : -1;
}

void WinsockConnectLine::take_client_end()
{
    // Without an ended stream this does nothing, so a live connection is not dropped for a second
    // connect.
    if (!connection_.stream().ended())
        return;
    connection_.stream().detach();
    start_connect(); // the emulator may be back already; if not, about once a second
}

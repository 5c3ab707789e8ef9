// The proxy that alters the server's answers.

#include "support/answer_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace test_support {

namespace {
using Bytes = std::vector<uint8_t>;
constexpr int wait_limit_ms = 60000; // only so that a broken client fails the test
constexpr uint8_t read_code = 0x23, read_second_code = 0x27, delete_code = 0x2E, rename_code = 0x2D, info_code = 0x2A;
constexpr uint8_t accepted = 0x20, error_byte = 0xFF;
constexpr size_t made_up_block = 128;

int connect_to(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool send_all(int fd, const Bytes& bytes)
{
    return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A whole write block: its length, that many bytes, their checksum.
bool is_write_block(const Bytes& run)
{
    if (run.size() < 3 || run[0] == 0 || run[0] > 239 || run.size() != size_t{run[0]} + 2)
        return false;
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < run.size(); ++i)
        sum = static_cast<uint8_t>(sum + run[i]);
    return sum == run.back();
}

Bytes made_up_read_block(unsigned number)
{
    Bytes block = {static_cast<uint8_t>(made_up_block)};
    uint8_t sum = 0;
    for (size_t i = 0; i < made_up_block; ++i) {
        uint8_t byte = static_cast<uint8_t>(number * 7 + i);
        block.push_back(byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    block.push_back(sum);
    return block;
}
} // namespace

// The body that follows a watched head; 0 for any other byte.
size_t body_length(uint8_t code)
{
    switch (code) {
    case read_code:
    case read_second_code:
        return 4;
    case info_code:
        return 1;
    case delete_code:
        return 11;
    case rename_code:
        return 22;
    default:
        return 0;
    }
}

// A run as the pieces the watch knows, as kobc sent them before it sent a
// head and its body in one run: each watched head (after the end of a
// write, when one comes first), its body, and the rest as it came. A write
// block stays whole.
std::vector<Bytes> pieces_of(const Bytes& run)
{
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < run.size();) {
        Bytes rest(run.begin() + static_cast<std::ptrdiff_t>(at), run.end());
        size_t head = 0;
        if (rest.size() > 4 && rest[0] == 0x00 && rest[2] == info_code)
            head = 4;
        else if (rest.size() > 2 && body_length(rest[0]) > 0 && !is_write_block(rest))
            head = 2;
        if (head == 0) {
            pieces.push_back(rest);
            break;
        }
        size_t body = std::min(body_length(rest[head - 2]), rest.size() - head);
        pieces.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(head));
        pieces.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(head),
                            rest.begin() + static_cast<std::ptrdiff_t>(head + body));
        at += head + body;
    }
    return pieces;
}

// Where one relayed client stands in the exchanges the faults watch.
struct RelayState {
    bool read_head = false;        // a read's head went out: its length comes next
    uint8_t change_head = 0;       // a delete's or rename's head went out: its names come next
    bool flip_next = false;        // the next server byte is the answer to alter
    bool flip_change_answer = false;
    bool swallow_end = false;      // the server's 00h of the emptied read is dropped
    bool making_up = false;        // the proxy answers the read itself
    bool reading = false;          // a read's length went out: its blocks come
    unsigned read_answers = 0;     // the client's 20h answers in reads
    bool info_head = false;        // a handle information's head went out
    int info_bytes = -1;           // the server's bytes of its answer so far; -1: none watched
    int dropping = -1;             // server bytes of a lost read block still to drop; -2: its count is next
    uint8_t echo_due = 0;          // the code of a head sent with its body, whose echo is still to come
};

// Passes each piece of `run` through `watch` (which may change it and add
// to what goes back to the client); answers what goes on to the server. A
// head whose body came with it is echoed after the body went on.
template <typename Watch>
Bytes each_piece(const Bytes& run, RelayState& state, Watch& watch, Bytes& back)
{
    std::vector<Bytes> pieces = pieces_of(run);
    Bytes onward;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Bytes& piece = pieces[i];
        if (i + 1 < pieces.size() && piece.size() >= 2 && body_length(piece[piece.size() - 2]) > 0)
            state.echo_due = piece[piece.size() - 2];
        Bytes to_client = watch(piece);
        back.insert(back.end(), to_client.begin(), to_client.end());
        onward.insert(onward.end(), piece.begin(), piece.end());
    }
    return onward;
}

int port_of_line(const std::string& line)
{
    size_t colon = line.rfind(':');
    if (line.rfind("tcp:", 0) != 0 || colon == std::string::npos)
        return 0;
    return std::atoi(line.c_str() + colon + 1);
}

AnswerProxy::AnswerProxy(int server_port, FaultPlan plan) : plan_(plan), server_port_(server_port)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_clients(); });
}

AnswerProxy::~AnswerProxy()
{
    ending_ = true;
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void AnswerProxy::accept_clients()
{
    while (!ending_) {
        pollfd wait = {listener_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (plan_.fault == AnswerFault::vanish && faults_done_ == 0) {
            ++faults_done_;
            ::close(listener_); // nothing listens any more, as after a kill
            listener_ = -1;
            ::close(client);
            return;
        }
        serve(client);
        ::close(client);
    }
}

void AnswerProxy::serve(int client)
{
    int server = connect_to(server_port_);
    if (server < 0)
        return;
    RelayState state;
    bool once_left = faults_done_ == 0;
    unsigned blocks_seen = 0;
    auto from_client = [&](Bytes& run) -> Bytes {
        Bytes to_client;
        if (state.making_up) {
            if (run.size() == 1 && run[0] == accepted) {
                to_client = made_up_read_block(blocks_made_up_++);
            } else {
                to_client = {error_byte}; // the read ends, as the server ends one
                state.making_up = false;
            }
            run.clear();
            return to_client;
        }
        if (plan_.fault == AnswerFault::request_code && run.size() == 2 && run[0] == plan_.code && once_left) {
            run[0] = plan_.byte;
            ++faults_done_;
            once_left = false;
        }
        if (state.read_head && run.size() == 4 && run[0] == 0x00 && once_left) {
            if (plan_.fault == AnswerFault::short_read) {
                run = {0x00, static_cast<uint8_t>(plan_.count), static_cast<uint8_t>(plan_.count >> 8),
                       static_cast<uint8_t>(plan_.count >> 16)};
                ++faults_done_;
                once_left = false;
            } else if (plan_.fault == AnswerFault::endless_read) {
                run = {0x00, 0x00, 0x00, 0x00};
                state.swallow_end = true;
                ++faults_done_;
                once_left = false;
            }
        }
        size_t names = state.change_head == rename_code ? 22 : 11;
        if (state.change_head == plan_.code && run.size() == names && plan_.fault == AnswerFault::change_answer &&
            once_left)
            state.flip_change_answer = true;
        if (state.read_head && run.size() == 4)
            state.reading = true;
        else if (!(run.size() == 1 && run[0] == accepted))
            state.reading = false;
        if (state.reading && run.size() == 1 && run[0] == accepted && plan_.fault == AnswerFault::read_block_lost &&
            state.read_answers++ == plan_.block && once_left)
            state.dropping = -2;
        if (state.info_head && run.size() == 1 && run[0] == 0x00 && plan_.fault == AnswerFault::handle_length &&
            once_left)
            state.info_bytes = 0;
        // The end of a write (00h and a byte) goes out with no answer, so
        // the head after it may come in the same run.
        state.info_head = (run.size() == 2 && run[0] == info_code) ||
                          (run.size() == 4 && run[0] == 0x00 && run[2] == info_code);
        state.read_head = run.size() == 2 && (run[0] == read_code || run[0] == read_second_code);
        bool change = run.size() == 2 && (run[0] == delete_code || run[0] == rename_code);
        state.change_head = change ? run[0] : 0;
        if (is_write_block(run)) {
            unsigned number = blocks_seen++;
            bool watched = plan_.fault == AnswerFault::write_answer || plan_.fault == AnswerFault::write_answer_lost;
            if (watched && number == plan_.block && once_left)
                state.flip_next = true;
        }
        return to_client;
    };
    auto from_server = [&](uint8_t& byte) -> bool {
        if (state.echo_due && byte == state.echo_due) { // the echo goes by as it came, as it did before the body
            state.echo_due = 0;
            return true;
        }
        if (state.swallow_end && byte == 0x00) {
            state.swallow_end = false;
            state.making_up = true;
            return false;
        }
        if (state.info_bytes >= 0 && ++state.info_bytes == 6) { // code, mode, position, then the length's low byte
            byte = static_cast<uint8_t>(byte + 1);
            state.info_bytes = -1;
            once_left = false;
            ++faults_done_;
        }
        if (state.dropping == -2) { // the lost block's count: it, its data and checksum go
            state.dropping = byte == 0x00 || byte == error_byte ? -1 : byte + 1;
            once_left = state.dropping < 0;
            faults_done_ += state.dropping < 0 ? 0 : 1;
            return state.dropping < 0;
        }
        if (state.dropping > 0) {
            --state.dropping;
            if (state.dropping == 0)
                state.dropping = -1;
            return false;
        }
        if (state.flip_next && plan_.fault == AnswerFault::write_answer_lost) {
            state.flip_next = false;
            once_left = false;
            ++faults_done_;
            return false;
        }
        if (state.flip_next) {
            byte = plan_.byte;
            state.flip_next = false;
            once_left = false;
            ++faults_done_;
        } else if (state.flip_change_answer && byte == plan_.code) {
            byte = error_byte;
            state.flip_change_answer = false;
            once_left = false;
            ++faults_done_;
        }
        return true;
    };
    for (bool ended = false; !ended && !ending_;) {
        pollfd waits[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(waits, 2, wait_limit_ms) <= 0)
            break;
        uint8_t buffer[4096];
        if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(client, buffer, sizeof buffer);
            ended = got <= 0;
            Bytes run(buffer, buffer + (got > 0 ? got : 0));
            Bytes back;
            if (!ended)
                run = each_piece(run, state, from_client, back);
            ended = ended || !send_all(server, run) || !send_all(client, back);
        }
        if (!ended && (waits[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = ::read(server, buffer, sizeof buffer);
            ended = got <= 0;
            Bytes run;
            bool start_making_up = false;
            for (ssize_t i = 0; i < got; ++i) {
                bool was_making_up = state.making_up;
                if (from_server(buffer[i]))
                    run.push_back(buffer[i]);
                start_making_up = start_making_up || (!was_making_up && state.making_up);
            }
            if (start_making_up) { // the server's end dropped: the first made-up block in its place
                Bytes block = made_up_read_block(blocks_made_up_++);
                run.insert(run.end(), block.begin(), block.end());
            }
            ended = ended || !send_all(client, run);
        }
    }
    ::close(server);
}

} // namespace test_support

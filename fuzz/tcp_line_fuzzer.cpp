// The libFuzzer target of the TCP line end: clients of the real listener
// (--line=tcp) with the real request loop behind it, over the virtual DOS
// and the emulated PC-9801. Each client sends a burst of the input's bytes
// in one write and leaves, by a close or a reset, at once (before the
// server has read a byte) or after the server has waited a few times (in
// the middle of whatever the burst began). After each one a new client
// asks for drive A's free space and must get its answer, and only its
// answer. While it waits for the answer the clients ask the wait for no
// wake-up of their own, so a server that stalls sleeps; an answer that
// comes later than answer_patience (it takes milliseconds), a wrong one,
// an input that never ends (libFuzzer's -timeout), a crash, a sanitizer
// report or a file touched outside the served tree fails the run.
//
// An input is bursts separated by FEh K: FEh FEh is the byte FEh; for any
// other K, bit 0 makes the client reset rather than close, and bits 1-3
// are how many of the server's waits pass between the write and the
// leaving. After the last burst the server is asked to quit.
//
// Everything runs on one thread: the clients act in the server's idle wait.

#include "escaped_input.h"
#include "served_tree.h"

#include "files/command_table.h"
#include "platform/host/idle_wait.h"
#include "platform/host/line_events.h"
#include "platform/host/tcp_line.h"
#include "protocol/request_loop.h"
#include "protocol/wire.h"
#include "support/in_process_server.h"
#include "support/key_pipe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr uint8_t quit_key = 'q';
constexpr auto answer_patience = std::chrono::seconds(2);

struct Burst {
    std::vector<uint8_t> bytes;
    bool reset = false;
    int waits_before_leaving = 0;
};

std::vector<Burst> bursts_of(const uint8_t* data, size_t size)
{
    std::vector<Burst> bursts(1);
    walk_escaped_input(
        data, size, [&](uint8_t byte) { bursts.back().bytes.push_back(byte); },
        [&](uint8_t control) {
            bursts.back().reset = control & 1;
            bursts.back().waits_before_leaving = (control >> 1) & 7;
            bursts.emplace_back();
        });
    return bursts;
}

void fail(const char* what)
{
    std::fprintf(stderr, "tcp_line_fuzzer: %s\n", what);
    std::abort();
}

// Each client from another loopback address: tens of thousands of
// connections a minute leave their ends in TIME_WAIT, more than one
// address has ports for.
void bind_next_source(int fd)
{
    static uint32_t next = 0;
    next = (next + 1) % (254 * 254);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((next / 254 + 1) << 8) | (next % 254 + 1));
    int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source); // else the system's choice
}

int connect_to(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        bind_next_source(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0)
        fail("no socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // A signal (libFuzzer's own timer) cut the wait: the connect goes on.
    int error = errno;
    if (error == EINTR) {
        pollfd done{fd, POLLOUT, 0};
        while (::poll(&done, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0)
        fail((std::string("cannot connect to the listener: ") + std::strerror(error)).c_str());
    return fd;
}

void leave(int& fd, bool reset)
{
    if (reset) {
        linger now{1, 0}; // a reset, not an orderly close
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(fd);
    fd = -1;
}

// The clients: one burst, then the probe that must be answered, in turn.
class Clients final : public IdleWaker {
public:
    Clients(std::vector<Burst> bursts, uint16_t port, KeyPipe& keys)
        : bursts_(std::move(bursts)), port_(port), keys_(keys)
    {
    }
    ~Clients() override
    {
        if (sender_ >= 0)
            ::close(sender_);
        if (probe_ >= 0)
            ::close(probe_);
    }

    int before_wait(std::vector<pollfd>& descriptors) override
    {
        switch (stage_) {
        case Stage::send:
            send_burst();
            return 0;
        case Stage::leave:
            if (waits_left_-- > 0)
                return 0;
            leave(sender_, bursts_[next_ - 1].reset);
            start_probe();
            return 0;
        case Stage::probe:
            take_answer();
            if (stage_ == Stage::probe) {
                descriptors.push_back({probe_, POLLIN, 0});
                return -1; // only the answer (or the server's own work) wakes the wait
            }
            return 0;
        case Stage::done:
            return 0;
        }
        return 0;
    }
    void after_wait(const pollfd*, size_t) override {}

private:
    enum class Stage : uint8_t { send, leave, probe, done };

    void send_burst()
    {
        if (next_ >= bursts_.size()) {
            keys_.press(quit_key);
            stage_ = Stage::done;
            return;
        }
        const Burst& burst = bursts_[next_++];
        sender_ = connect_to(port_);
        // One write, as much as the socket takes at once (all of an input
        // of the usual length).
        if (!burst.bytes.empty())
            ::send(sender_, burst.bytes.data(), burst.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        waits_left_ = burst.waits_before_leaving;
        stage_ = Stage::leave;
        if (waits_left_ == 0) {
            // At once: gone before the server has read a byte of it.
            leave(sender_, burst.reset);
            start_probe();
        }
    }

    void start_probe()
    {
        probe_ = connect_to(port_);
        const uint8_t ask[] = {CommandCode::free_space, 0x00};
        if (::send(probe_, ask, sizeof ask, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask))
            fail("cannot send the next client's request");
        answer_.clear();
        asked_at_ = std::chrono::steady_clock::now();
        stage_ = Stage::probe;
    }

    void take_answer()
    {
        uint8_t chunk[16];
        ssize_t got = ::recv(probe_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
            answer_.insert(answer_.end(), chunk, chunk + got);
        else if (got == 0)
            fail("the next client was closed without an answer");
        constexpr size_t answer_length = 5; // the code twice and a long24
        if (answer_.size() >= 2 && (answer_[0] != CommandCode::free_space || answer_[1] != CommandCode::free_space))
            fail("the next client got an answer that is not its own");
        if (answer_.size() >= answer_length) {
            if (answer_.size() > answer_length)
                fail("the next client got more than its answer");
            leave(probe_, false);
            stage_ = Stage::send;
        }
        if (std::chrono::steady_clock::now() - asked_at_ > answer_patience)
            fail("the next client was answered late or not at all: the server's wait slept on");
    }

    std::vector<Burst> bursts_;
    uint16_t port_;
    KeyPipe& keys_;
    size_t next_ = 0;
    Stage stage_ = Stage::send;
    int sender_ = -1;
    int probe_ = -1;
    int waits_left_ = 0;
    std::vector<uint8_t> answer_;
    std::chrono::steady_clock::time_point asked_at_;
};

ServedTree* served_tree = nullptr;
std::string* line_events = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    served_tree = new ServedTree;
    if (!served_tree->made())
        fail("no temporary directory for the served tree");
    // Every connection is an event; the fuzzer's output stays its own.
    line_events = new std::string;
    line_events_capture(line_events);
    std::atexit([] {
        line_events_capture(nullptr);
        delete line_events;
        delete served_tree;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!served_tree->lay())
        fail("cannot lay the served tree");
    Failure failure;
    std::unique_ptr<TcpListenLine> line = TcpListenLine::open("127.0.0.1", "0", failure);
    if (!line)
        fail(("cannot listen: " + failure_message(failure)).c_str());
    const std::string& address = line->listening_on();
    uint16_t port = static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
    KeyPipe keys;
    VirtualDosSettings settings;
    settings.mounts = {{'A', served_tree->drive()}, {'B', served_tree->drive()}, {'C', served_tree->drive()}};
    settings.input_fd = keys.keyboard();
    {
        test_support::InProcessServer server(settings, line.get());
        if (!server.failure().empty())
            fail(server.failure().c_str());
        server.parse_command_line({"kob", "A:\\", "B:\\SUB", "C:\\"});
        Clients clients(bursts_of(data, size), port, keys);
        idle_add_waker(&clients);
        request_loop(file_serving());
        idle_remove_waker(&clients);
    }
    line_events->clear();
    if (!served_tree->outside_changes().empty())
        fail("a file outside the served tree was touched");
    return 0;
}

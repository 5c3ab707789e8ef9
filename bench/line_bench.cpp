// Benchmarks of the host line under the emulated PC-9801, with channel 0
// of the serial driver open on a pseudo-terminal as in `kob --line=pty`:
//
//   line_bench idle [--seconds=10]       CPU used while the server waits in
//                                        its idle loop with nothing on the line
//   line_bench idle-client [--seconds=10] the same while a client holds the
//                                        pty's slave open and stays silent
//   line_bench idle-hangup [--seconds=10] the same on a terminal named by its
//                                        path (--line=PATH) whose far end has
//                                        closed: the line retries once a second
//                                        and must not spin on the hang-up
//   line_bench idle-baseline [--seconds=10] a bare poll() loop with the same
//                                        bound and no machine, line or driver:
//                                        what the host charges for the wakeups
//   line_bench echo [--bytes=1000000]    bytes per second from the pty through
//                                        the interrupt handler into the receive
//                                        ring and back out (an echo), unthrottled
//
// The idle loop is the server's: while the receive ring is empty it calls
// the idle wait (bounded at 50 ms, as the keyboard poll bounds it). The
// keyboard is left out (no input descriptor), so only the line is measured.
// The echo client is a child process on the pty's slave that writes as
// fast as the pty takes bytes and checks every echoed byte.

#include "platform/host/idle_wait.h"
#include "platform/host/line_address.h"
#include "platform/pc98/pc98_machine.h"
#include "serial/channel.h"
#include "serial/link_config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int idle_bound_ms = 50;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The emulated machine with channel 0 open on a line (by default a new
// pty, as --line=pty makes), for one run.
class Bench {
public:
    bool open(const std::string& address = "pty")
    {
        Failure failure;
        OpenedLine made = open_line(address, LineOptions{}, failure);
        if (!made.line) {
            std::fprintf(stderr, "line_bench: %s: %s\n", address.c_str(), failure_message(failure).c_str());
            return false;
        }
        line = std::move(made.line);
        path = made.announce;
        port_access_install(&machine);
        machine.attach_line(Pc98Machine::builtin_usart, line.get());
        if (sio_open(0, default_link_config) != 0) {
            std::fprintf(stderr, "line_bench: sio_open failed\n");
            return false;
        }
        opened = true;
        return true;
    }
    ~Bench()
    {
        if (opened)
            static_cast<void>(sio_close(0)); // an open channel always closes
        machine.detach_lines();
        port_access_install(nullptr);
    }
    const std::string& slave_path() const { return path; }

private:
    Pc98Machine machine;
    std::unique_ptr<LineEnd> line;
    std::string path;
    bool opened = false;
};

enum class IdleCase : uint8_t { no_client, silent_client, hung_up };

const char* name_of(IdleCase idle)
{
    switch (idle) {
    case IdleCase::no_client:
        return "idle";
    case IdleCase::silent_client:
        return "idle-client";
    case IdleCase::hung_up:
        return "idle-hangup";
    }
    return "?";
}

// The far end of a terminal that the bench opens by its path and then
// closes, as an emulator that ends.
int make_far_end(std::string& slave_path)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        std::perror("line_bench: far end");
        return -1;
    }
    slave_path = name;
    return master;
}

int run_idle(double seconds, IdleCase idle)
{
    Bench bench;
    int far_end = -1;
    std::string address = "pty";
    if (idle == IdleCase::hung_up && (far_end = make_far_end(address)) < 0)
        return 1;
    if (!bench.open(address))
        return 1;
    if (far_end >= 0) {
        ::close(far_end);
        idle_poll_now(); // the line notices the hang-up
    }
    int client = -1;
    if (idle == IdleCase::silent_client) {
        client = ::open(bench.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (client < 0) {
            std::perror("line_bench: slave");
            return 1;
        }
    }

    uint64_t waits = 0;
    double cpu_before = cpu_seconds();
    Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        if (sio_rx_count(0) == 0) {
            idle_wait(-1, idle_bound_ms);
            ++waits;
        } else {
            sio_getc(0);
        }
    }
    double wall = seconds_since(start);
    double cpu = cpu_seconds() - cpu_before;
    if (client >= 0)
        ::close(client);

    std::printf("%s: %.1f s waiting, %" PRIu64 " waits (%.1f per second), CPU %.4f s = %.3f%% of a core (goal < 0.5%%)\n",
                name_of(idle), wall, waits, static_cast<double>(waits) / wall, cpu, 100.0 * cpu / wall);
    return 100.0 * cpu / wall < 0.5 ? 0 : 2;
}

int run_idle_baseline(double seconds)
{
    uint64_t waits = 0;
    double cpu_before = cpu_seconds();
    Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        ::poll(nullptr, 0, idle_bound_ms);
        ++waits;
    }
    double wall = seconds_since(start);
    double cpu = cpu_seconds() - cpu_before;
    std::printf("idle-baseline: %.1f s of bare poll(), %" PRIu64 " waits (%.1f per second), CPU %.4f s = %.3f%% of a core\n", wall,
                waits, static_cast<double>(waits) / wall, cpu, 100.0 * cpu / wall);
    return 0;
}

uint8_t pattern(uint64_t index) { return static_cast<uint8_t>(index * 31 + (index >> 8)); }

struct EchoResult {
    double seconds = 0;
    uint64_t received = 0;
    uint64_t wrong = 0;
};

// The client: writes `count` bytes and reads their echo, each checked.
EchoResult echo_client(const std::string& path, uint64_t count)
{
    EchoResult result;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return result;
    uint8_t out[4096];
    uint8_t in[4096];
    uint64_t sent = 0;
    Clock::time_point start = Clock::now();
    while (result.received < count) {
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < count ? POLLOUT : 0)), 0};
        if (::poll(&ready, 1, 5000) <= 0)
            break; // stalled: report what arrived
        if ((ready.revents & POLLOUT) && sent < count) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(sizeof out, count - sent));
            for (size_t i = 0; i < chunk; ++i)
                out[i] = pattern(sent + i);
            ssize_t written = ::write(fd, out, chunk);
            if (written > 0)
                sent += static_cast<uint64_t>(written);
        }
        if (ready.revents & POLLIN) {
            ssize_t got = ::read(fd, in, sizeof in);
            for (ssize_t i = 0; i < got; ++i) {
                if (in[i] != pattern(result.received))
                    ++result.wrong;
                ++result.received;
            }
        }
    }
    result.seconds = seconds_since(start);
    ::close(fd);
    return result;
}

int run_echo(uint64_t count)
{
    Bench bench;
    if (!bench.open())
        return 1;
    int results[2];
    if (::pipe(results) < 0) {
        std::perror("line_bench: pipe");
        return 1;
    }
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("line_bench: fork");
        return 1;
    }
    if (child == 0) {
        EchoResult result = echo_client(bench.slave_path(), count);
        ssize_t ignored = ::write(results[1], &result, sizeof result);
        (void)ignored;
        ::_exit(0);
    }
    ::close(results[1]);

    // The server's side: every byte taken from the receive ring is put back
    // into the transmit ring.
    uint64_t echoed = 0;
    int held = -1;
    int status = 0;
    double cpu_before = cpu_seconds();
    Clock::time_point start = Clock::now();
    for (;;) {
        bool moved = false;
        for (;;) {
            if (held < 0)
                held = sio_getc(0);
            if (held < 0 || sio_putc(0, static_cast<uint8_t>(held)) != 0)
                break;
            held = -1;
            ++echoed;
            moved = true;
        }
        if (moved) {
            idle_poll_now();
        } else {
            if (echoed >= count && ::waitpid(child, &status, WNOHANG) == child)
                break;
            idle_wait(-1, 10);
        }
    }
    double wall = seconds_since(start);
    double cpu = cpu_seconds() - cpu_before;

    EchoResult result;
    if (::read(results[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
        std::fprintf(stderr, "line_bench: no result from the client\n");
        return 1;
    }
    ::close(results[0]);
    double rate = result.seconds > 0 ? static_cast<double>(result.received) / result.seconds : 0;
    std::printf("echo: %" PRIu64 " bytes out and back in %.3f s: %.0f bytes/s each way (%.2f Mbit/s), "
                "%" PRIu64 " wrong; server CPU %.3f s of %.3f s (%.2f us per byte)\n",
                result.received, result.seconds, rate, rate * 8 / 1e6, result.wrong, cpu, wall,
                result.received ? cpu * 1e6 / static_cast<double>(result.received) : 0.0);
    return result.received == count && result.wrong == 0 ? 0 : 2;
}

// "--name=value" as a number, or `fallback`.
double option(int argc, char** argv, const char* name, double fallback)
{
    size_t length = std::strlen(name);
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return std::strtod(argv[i] + length + 1, nullptr);
    }
    return fallback;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string what = argc > 1 ? argv[1] : "";
    double seconds = option(argc, argv, "--seconds", 10);
    double bytes = option(argc, argv, "--bytes", 1000000);
    if (what == "idle")
        return run_idle(seconds, IdleCase::no_client);
    if (what == "idle-client")
        return run_idle(seconds, IdleCase::silent_client);
    if (what == "idle-hangup")
        return run_idle(seconds, IdleCase::hung_up);
    if (what == "idle-baseline")
        return run_idle_baseline(seconds);
    if (what == "echo")
        return run_echo(static_cast<uint64_t>(bytes));
    std::fprintf(stderr, "usage: line_bench idle|idle-client|idle-hangup|idle-baseline [--seconds=N] | echo [--bytes=N]\n");
    return 1;
}

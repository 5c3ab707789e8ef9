// Back-to-back connects to a server that listens (kob --line=tcp:...):
//
//   connect_bench --port=N [--connects=1000]
//
// Each client connects to 127.0.0.1:PORT and closes at once, and the next
// connects right after it, faster than the server takes them. A connect
// that finds the listen queue full has its SYN dropped and waits for the
// kernel's retry, a second later. Prints how many connects waited longer
// than half a second, the median and the longest connect time.

#include "bench/bench_arguments.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    unsigned port = 0;
    unsigned connects = 1000;
    for (int i = 1; i < argc; ++i) {
        auto [name, value] = bench::split_argument(argv[i]);
        if (name == "--port")
            port = static_cast<unsigned>(std::stoul(value));
        else if (name == "--connects")
            connects = static_cast<unsigned>(std::stoul(value));
        else {
            std::fprintf(stderr, "usage: connect_bench --port=N [--connects=1000]\n");
            return 2;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> times_ms;
    using Clock = std::chrono::steady_clock;
    for (unsigned n = 0; n < connects; ++n) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Clock::time_point start = Clock::now();
        int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        times_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ::close(fd);
        if (result != 0) {
            std::perror("connect_bench: connect");
            return 1;
        }
    }
    std::vector<double> sorted = times_ms;
    std::sort(sorted.begin(), sorted.end());
    size_t slow = static_cast<size_t>(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 500; }));
    std::printf("connects: %u back to back, %zu waited over 0.5 s, median %.3f ms, longest %.1f ms\n", connects, slow,
                sorted[sorted.size() / 2], sorted.back());
    return 0;
}

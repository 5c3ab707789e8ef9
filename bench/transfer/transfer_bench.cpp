// The transfer benchmark: the same random file through kob (kobc get and
// put against the real server) and through XMODEM-128, XMODEM-1K, ZMODEM
// (lrzsz) and Kermit (C-Kermit), each on its own simulated line, at the
// given speeds and unthrottled. Every received file is compared byte for
// byte with the one sent.
//
//   transfer_bench --kob=PATH --kobc=PATH --ping-pong=PATH --work=DIR [--size=BYTES]
//                  [--speeds=19200,76800,0] [--only=NAME,...] [--results=FILE]
//                  [--document=FILE] [--chart-data=FILE] [--note=TEXT] [--rounds=N]
//                  [--batch-us=N] [--window=BYTES] [--cpu=N] [--sender-buffer=BYTES]
//                  [--segment-bytes=N]
//
// The unthrottled runs go one after another, so nothing else competes for
// the processor while they are timed, five times each (--rounds), the
// rounds in turn through every protocol; each kob run is set beside the
// floor of the same round, and the table gives the least, the median and
// the most of those shares. The paced runs go all at once, since
// a paced line leaves the processor idle most of the time and one 1 MiB
// transfer at 19,200 bit/s takes about ten minutes.
//
// Programs run on both kinds of line end where they can, each time the
// same for both sides of a run: pseudo-terminals (the programs open the
// slaves, the simulator holds the masters) and TCP connections to the
// simulator (kob with --line=connect:, kobc with --line=tcp:, lrzsz with a
// connected socket as its standard input and output, Kermit with SET HOST
// /RAW-SOCKET). lrzsz runs on TCP alone: it ends a transfer with tcdrain
// and tcflush, and on a pseudo-terminal the flush throws away the last
// bytes the far end has not read yet. The floor of each kind is the bare exchange of kob's block
// shape (ping_pong: 130 bytes one way and 1 back for a read, 241 and 1 for
// a write), on the same line; every kob figure is also given as a share of
// it. Unthrottled, kob and the floor also run straight on the line ends,
// without the simulator: kobc on kob's own pseudo-terminal (--line=pty) or
// its TCP listener; these also run with both programs on one processor
// (--cpu, by default the last one this benchmark may use), where neither
// pays for waking a process on another processor, and the floor also
// spins there (ping_pong --spin): the least this host can do.
// --segment-bytes=1 has the simulator hand bytes on one per write, so a TCP
// end carries one byte per segment (a serial-over-TCP bridge); with
// --speeds=0 it is a relay without pacing.

#include "bench/bench_arguments.h"
#include "bench/transfer/line_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Settings {
    std::string kob;
    std::string kobc;
    std::string ping_pong;
    std::string work;
    size_t size = 1 << 20;
    std::vector<uint32_t> speeds = {19200, 76800, 0};
    std::vector<std::string> only;
    std::string results = "transfer-results.tsv";
    std::string document;
    std::string chart_data;
    std::string note; // a line on where and when, put above the tables
    int unthrottled_rounds = 5;
    int cpu = -1; // the processor of the pinned runs
    bench::SimulatorOptions line; // the bit rate is set per run
    // The send buffer of the simulator's TCP ends towards kob and kobc (0:
    // the system's): a small TCP-to-serial bridge holds a few KiB.
    int sender_buffer = 0;
};

enum class Program : uint8_t { kob_get, kob_put, xmodem, xmodem_1k, zmodem, kermit, floor_read, floor_write };
enum class LineKind : uint8_t { pty, tcp };
// Through the line simulator, or straight on the line ends (unthrottled only).
enum class Route : uint8_t { simulated, straight };
// Where the programs of a run may go: wherever the scheduler puts them, or
// all of them on the one processor --cpu names.
enum class Placement : uint8_t { free, one_cpu };

struct Protocol {
    Program program;
    LineKind kind;
    Route route;
    const char* name;        // as the table shows it
    const char* key;         // for --only and the chart
    double ideal_share = 0;  // payload per byte time on the line, when the protocol has one
    bool gathering = false;  // a floor whose answerer gathers each block before it wakes, as kob does
    Placement placement = Placement::free;
    bool spinning = false; // a floor whose two ends never sleep
};

constexpr double read_share = 128.0 / 131.0;  // count, 128 bytes, checksum; the answer
constexpr double write_share = 239.0 / 242.0; // count, 239 bytes, checksum; the answer
constexpr size_t read_block = 128, write_block = 239;

const Protocol protocols[] = {
    {Program::kob_get, LineKind::pty, Route::simulated, "kob read (kobc get)", "kob-get", read_share},
    {Program::kob_put, LineKind::pty, Route::simulated, "kob write (kobc put)", "kob-put", write_share},
    {Program::floor_read, LineKind::pty, Route::simulated, "floor: exchange of 130 and 1 bytes", "floor-read", read_share},
    {Program::floor_write, LineKind::pty, Route::simulated, "floor: exchange of 241 and 1 bytes", "floor-write",
     write_share},
    {Program::floor_read, LineKind::pty, Route::simulated, "floor, gathering: exchange of 130 and 1 bytes",
     "floor-read-gathering", read_share, true},
    {Program::floor_write, LineKind::pty, Route::simulated, "floor, gathering: exchange of 241 and 1 bytes",
     "floor-write-gathering", write_share, true},
    {Program::kermit, LineKind::pty, Route::simulated, "Kermit (C-Kermit defaults)", "kermit", 0},
    {Program::kob_get, LineKind::tcp, Route::simulated, "kob read (kobc get)", "kob-get-tcp", read_share},
    {Program::kob_put, LineKind::tcp, Route::simulated, "kob write (kobc put)", "kob-put-tcp", write_share},
    {Program::floor_read, LineKind::tcp, Route::simulated, "floor: exchange of 130 and 1 bytes", "floor-read-tcp",
     read_share},
    {Program::floor_write, LineKind::tcp, Route::simulated, "floor: exchange of 241 and 1 bytes", "floor-write-tcp",
     write_share},
    {Program::floor_read, LineKind::tcp, Route::simulated, "floor, gathering: exchange of 130 and 1 bytes",
     "floor-read-tcp-gathering", read_share, true},
    {Program::floor_write, LineKind::tcp, Route::simulated, "floor, gathering: exchange of 241 and 1 bytes",
     "floor-write-tcp-gathering", write_share, true},
    // lrzsz runs on TCP only: it ends a transfer with tcdrain and tcflush,
    // and on a pseudo-terminal the flush throws away bytes the far end has
    // not read yet (XMODEM then never ends, ZMODEM waits out its timeouts).
    {Program::xmodem, LineKind::tcp, Route::simulated, "XMODEM-128 (CRC)", "xmodem", 0},
    {Program::xmodem_1k, LineKind::tcp, Route::simulated, "XMODEM-1K", "xmodem-1k", 0},
    {Program::zmodem, LineKind::tcp, Route::simulated, "ZMODEM", "zmodem", 0},
    {Program::kermit, LineKind::tcp, Route::simulated, "Kermit (C-Kermit defaults)", "kermit-tcp", 0},
    {Program::kob_get, LineKind::pty, Route::straight, "kob read (kobc get)", "kob-get-straight", read_share},
    {Program::kob_put, LineKind::pty, Route::straight, "kob write (kobc put)", "kob-put-straight", write_share},
    {Program::floor_read, LineKind::pty, Route::straight, "floor: exchange of 130 and 1 bytes", "floor-read-straight",
     read_share},
    {Program::floor_write, LineKind::pty, Route::straight, "floor: exchange of 241 and 1 bytes",
     "floor-write-straight", write_share},
    {Program::kob_get, LineKind::tcp, Route::straight, "kob read (kobc get)", "kob-get-tcp-straight", read_share},
    {Program::kob_put, LineKind::tcp, Route::straight, "kob write (kobc put)", "kob-put-tcp-straight", write_share},
    {Program::floor_read, LineKind::tcp, Route::straight, "floor: exchange of 130 and 1 bytes",
     "floor-read-tcp-straight", read_share},
    {Program::floor_write, LineKind::tcp, Route::straight, "floor: exchange of 241 and 1 bytes",
     "floor-write-tcp-straight", write_share},
    {Program::kob_get, LineKind::pty, Route::straight, "kob read (kobc get)", "kob-get-pinned", read_share, false,
     Placement::one_cpu},
    {Program::kob_put, LineKind::pty, Route::straight, "kob write (kobc put)", "kob-put-pinned", write_share, false,
     Placement::one_cpu},
    {Program::floor_read, LineKind::pty, Route::straight, "floor: exchange of 130 and 1 bytes", "floor-read-pinned",
     read_share, false, Placement::one_cpu},
    {Program::floor_write, LineKind::pty, Route::straight, "floor: exchange of 241 and 1 bytes", "floor-write-pinned",
     write_share, false, Placement::one_cpu},
    {Program::floor_read, LineKind::pty, Route::straight, "floor, spinning: exchange of 130 and 1 bytes",
     "floor-read-spinning", read_share, false, Placement::free, true},
    {Program::floor_write, LineKind::pty, Route::straight, "floor, spinning: exchange of 241 and 1 bytes",
     "floor-write-spinning", write_share, false, Placement::free, true},
    {Program::kob_get, LineKind::tcp, Route::straight, "kob read (kobc get)", "kob-get-tcp-pinned", read_share, false,
     Placement::one_cpu},
    {Program::kob_put, LineKind::tcp, Route::straight, "kob write (kobc put)", "kob-put-tcp-pinned", write_share,
     false, Placement::one_cpu},
    {Program::floor_read, LineKind::tcp, Route::straight, "floor: exchange of 130 and 1 bytes",
     "floor-read-tcp-pinned", read_share, false, Placement::one_cpu},
    {Program::floor_write, LineKind::tcp, Route::straight, "floor: exchange of 241 and 1 bytes",
     "floor-write-tcp-pinned", write_share, false, Placement::one_cpu},
    {Program::floor_read, LineKind::tcp, Route::straight, "floor, spinning: exchange of 130 and 1 bytes",
     "floor-read-tcp-spinning", read_share, false, Placement::free, true},
    {Program::floor_write, LineKind::tcp, Route::straight, "floor, spinning: exchange of 241 and 1 bytes",
     "floor-write-tcp-spinning", write_share, false, Placement::free, true},
};

bool is_kob(const Protocol& protocol) { return protocol.program == Program::kob_get || protocol.program == Program::kob_put; }
bool reads(const Protocol& protocol) { return protocol.program == Program::kob_get || protocol.program == Program::floor_read; }

// What the table says of the line ends a run had.
const char* line_end_text(const Protocol& protocol)
{
    bool pty = protocol.kind == LineKind::pty;
    if (protocol.placement == Placement::one_cpu)
        return pty ? "one pty, straight, one CPU" : "one TCP connection, straight, one CPU";
    if (protocol.route == Route::straight)
        return pty ? "one pty, straight" : "one TCP connection, straight";
    return protocol.kind == LineKind::pty ? "ptys, simulator" : "TCP, simulator";
}

struct Result {
    const Protocol* protocol = nullptr;
    uint32_t speed = 0;
    bool ok = false;
    std::string detail;
    double seconds = 0;
    double server_cpu_seconds = -1; // kob only
    double client_cpu_seconds = -1; // kobc
    bench::SimulatorStats line;
    // Unthrottled: the time of every round, and a kob run's share of the
    // floor in each round where both went through, in the rounds' order.
    std::vector<double> round_seconds;
    std::vector<double> round_shares;
};

std::mutex print_mutex;

void say(const std::string& text)
{
    std::lock_guard<std::mutex> lock(print_mutex);
    std::fprintf(stderr, "%s\n", text.c_str());
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Line ends ---------------------------------------------------------------

// A pseudo-terminal whose slave is raw before any program opens it (so
// nothing is echoed at the start) and stays open here, so the master never
// reports a hang-up between programs.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        const char* name = ::ptsname(master);
        if (!name)
            return false;
        path = name;
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        termios settings{};
        if (::tcgetattr(slave, &settings) != 0)
            return false;
        ::cfmakeraw(&settings);
        return ::tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// A TCP listener on 127.0.0.1 with a port of the system's choosing, for
// a program that connects to the simulator.
struct Listener {
    int socket = -1;
    int port = 0;

    bool open()
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 1) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        return true;
    }
    // The connection of the one client, non-blocking with TCP_NODELAY, or
    // -1 when none came within `timeout_ms`.
    int accept_one(int timeout_ms)
    {
        pollfd wait = {socket, POLLIN, 0};
        if (::poll(&wait, 1, timeout_ms) <= 0)
            return -1;
        int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        int on = 1;
        if (connection >= 0)
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return connection;
    }
    ~Listener()
    {
        if (socket >= 0)
            ::close(socket);
    }
};

// --- Processes ---------------------------------------------------------------

// The processor every program of a run is bound to, or -1.
int cpu_of(const Settings& settings, const Protocol& protocol)
{
    return protocol.placement == Placement::one_cpu ? settings.cpu : -1;
}

// The last processor this process may run on: the pinned runs' default.
int last_allowed_cpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    }
    return 0;
}

struct Spawn {
    std::vector<std::string> arguments;
    std::string directory;
    int input = -1;  // -1: /dev/null
    int output = -1; // -1: the log
    std::string log;
    std::vector<std::pair<std::string, std::string>> environment;
    int cpu = -1; // the one processor it may run on; -1: any
};

pid_t spawn(const Spawn& what)
{
    std::vector<char*> argv;
    std::vector<std::string> arguments = what.arguments;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int log = ::open(what.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (what.cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(what.cpu, &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0)
                ::_exit(125);
        }
        int input = what.input >= 0 ? what.input : null;
        int output = what.output >= 0 ? what.output : log;
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(log, 2);
        ::close_range(3, ~0U, 0);
        std::signal(SIGPIPE, SIG_DFL);
        for (const auto& [name, value] : what.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!what.directory.empty() && ::chdir(what.directory.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    ::close(null);
    return pid;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits for every process to end, or kills them all at the deadline.
// Answers the exit statuses (-1 for a process that had to be killed), the
// time the last one ended and, when asked, the processor time of the first.
std::vector<int> wait_all(const std::vector<pid_t>& pids, double limit_seconds,
                          std::chrono::steady_clock::time_point& ended, double* first_cpu_seconds = nullptr)
{
    std::vector<int> statuses(pids.size(), -1);
    std::vector<int> pidfds;
    for (pid_t pid : pids)
        pidfds.push_back(open_pidfd(pid));
    std::vector<bool> done(pids.size(), false);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
    size_t remaining = pids.size();
    while (remaining > 0) {
        std::vector<pollfd> descriptors;
        for (size_t i = 0; i < pids.size(); ++i) {
            if (!done[i])
                descriptors.push_back({pidfds[i], POLLIN, 0});
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        ::poll(descriptors.data(), descriptors.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
        ended = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            rusage usage{};
            if (!done[i] && ::wait4(pids[i], &status, WNOHANG, &usage) == pids[i]) {
                if (i == 0 && first_cpu_seconds)
                    *first_cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                done[i] = true;
                --remaining;
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        if (!done[i]) {
            ::kill(pids[i], SIGKILL);
            ::waitpid(pids[i], nullptr, 0);
        }
        ::close(pidfds[i]);
    }
    return statuses;
}

// Processor time of a running process so far (user and system), from the
// scheduler's own count in nanoseconds.
double cpu_seconds(pid_t pid)
{
    std::string text = read_file("/proc/" + std::to_string(pid) + "/schedstat");
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr) / 1e9;
}

// --- One run -----------------------------------------------------------------

// The simulator in a thread of its own for as long as the object lives.
class SimulatedLine {
public:
    SimulatedLine(int a, int b, uint32_t speed, bench::SimulatorOptions options)
    {
        options.bits_per_second = speed;
        m_thread = std::thread([this, a, b, options] { m_stats = bench::run_line_simulator(a, b, options, m_stop); });
    }
    ~SimulatedLine() { stop(); }
    bench::SimulatorStats stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        return m_stats;
    }

private:
    std::atomic<bool> m_stop{false};
    bench::SimulatorStats m_stats;
    std::thread m_thread;
};

bool same_file(const std::string& a, const std::string& b, std::string& detail)
{
    std::string left = read_file(a), right = read_file(b);
    if (left.size() != right.size()) {
        detail = "received " + std::to_string(right.size()) + " bytes of " + std::to_string(left.size());
        return false;
    }
    auto mismatch = std::mismatch(left.begin(), left.end(), right.begin());
    if (mismatch.first != left.end()) {
        detail = "first difference at byte " + std::to_string(mismatch.first - left.begin());
        return false;
    }
    return true;
}

// The one file a receiver left in `directory`, whatever it named it.
std::string only_file_in(const std::string& directory)
{
    std::string found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            if (!found.empty())
                return "";
            found = entry.path().string();
        }
    }
    return found;
}

double time_limit(size_t size, uint32_t speed)
{
    if (speed == 0)
        return 120;
    return static_cast<double>(size) * 10 / speed * 2.5 + 60;
}

std::string status_text(const std::vector<int>& statuses)
{
    std::string text = "exit statuses";
    for (int status : statuses) {
        text += ' ';
        text += std::to_string(status);
    }
    return text;
}

// The text after " Line = " in the server's log once it has shown its
// drive table; empty when it did not start within 10 seconds.
std::string wait_for_server(const std::string& log, bool announces_line)
{
    auto started = std::chrono::steady_clock::now();
    while (seconds_since(started) < 10) {
        std::string text = read_file(log);
        if (text.find(" C|") != std::string::npos) {
            if (!announces_line)
                return "ready";
            size_t at = text.find(" Line = ");
            if (at == std::string::npos)
                return "";
            size_t end = text.find('\n', at);
            return text.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// The server and kobc each on their own end of the simulated line (two
// pseudo-terminals, or two TCP connections to the simulator), or kobc
// straight on the server's own line (its pseudo-terminal, or its listener).
Result run_kob(const Settings& settings, const Protocol& protocol, uint32_t speed, const std::string& source,
               const std::string& directory)
{
    Result result;
    bool tcp = protocol.kind == LineKind::tcp;
    bool straight = protocol.route == Route::straight;
    bool get = protocol.program == Program::kob_get;
    Pty server_side, client_side;
    Listener server_listener, client_listener;
    if (!straight &&
        (tcp ? !server_listener.open() || !client_listener.open() : !server_side.open() || !client_side.open())) {
        result.detail = "cannot make the line ends";
        return result;
    }
    std::string drive = directory + "/drive", local = directory + "/local";
    fs::create_directories(drive);
    fs::create_directories(local);
    if (get)
        fs::copy_file(source, drive + "/DATA.BIN");
    else
        fs::copy_file(source, local + "/data.bin");

    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) {
        result.detail = "cannot make a pipe";
        return result;
    }
    std::string server_log = directory + "/server.log";
    std::string server_line = straight ? (tcp ? "tcp:0" : "pty")
                                       : (tcp ? "connect:127.0.0.1:" + std::to_string(server_listener.port)
                                              : server_side.path);
    Spawn server;
    server.arguments = {settings.kob, "A:\\", "--mount=A:" + drive, "--line=" + server_line, "--flow=none"};
    if (speed != 0)
        server.arguments.push_back("-B" + std::to_string(speed));
    server.input = keys[0];
    server.log = server_log;
    server.directory = "/"; // the server refuses to start in a directory that is no DOS path
    server.environment = {{"LC_ALL", "C"}};
    server.cpu = cpu_of(settings, protocol);
    pid_t server_pid = spawn(server);
    ::close(keys[0]);
    auto end_server = [&] {
        ssize_t ignored = ::write(keys[1], "q", 1);
        (void)ignored;
        std::chrono::steady_clock::time_point server_ended;
        wait_all({server_pid}, 10, server_ended);
        ::close(keys[1]);
    };

    int server_connection = !straight && tcp ? server_listener.accept_one(10000) : -1;
    // The server is ready once it has shown the drive table.
    std::string announced = wait_for_server(server_log, straight);
    if (announced.empty() || (!straight && tcp && server_connection < 0)) {
        end_server();
        result.detail = "the server did not start: " + read_file(server_log);
        return result;
    }

    Spawn client;
    std::string client_line = straight ? announced
                                       : (tcp ? "tcp:127.0.0.1:" + std::to_string(client_listener.port)
                                              : client_side.path);
    client.arguments = {settings.kobc, "--line=" + client_line, "--flow=none", "--timeout=30"};
    if (speed != 0)
        client.arguments.push_back("--speed=" + std::to_string(speed));
    if (get)
        client.arguments.insert(client.arguments.end(), {"get", "A:DATA.BIN", local + "/data.bin"});
    else
        client.arguments.insert(client.arguments.end(), {"put", local + "/data.bin", "A:DATA.BIN"});
    client.log = directory + "/kobc.log";
    client.cpu = cpu_of(settings, protocol);

    double cpu_before = cpu_seconds(server_pid);
    auto start = std::chrono::steady_clock::now();
    pid_t client_pid = spawn(client);
    int client_connection = !straight && tcp ? client_listener.accept_one(10000) : -1;
    if (settings.sender_buffer > 0) {
        for (int connection : {server_connection, client_connection}) {
            if (connection >= 0)
                ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &settings.sender_buffer, sizeof settings.sender_buffer);
        }
    }
    std::optional<SimulatedLine> line;
    if (!straight && tcp)
        line.emplace(server_connection, client_connection, speed, settings.line);
    else if (!straight)
        line.emplace(server_side.master, client_side.master, speed, settings.line);
    std::chrono::steady_clock::time_point ended;
    std::vector<int> statuses =
        wait_all({client_pid}, time_limit(settings.size, speed), ended, &result.client_cpu_seconds);
    result.seconds = std::chrono::duration<double>(ended - start).count();
    double cpu_after = cpu_seconds(server_pid);
    if (cpu_before >= 0 && cpu_after >= 0)
        result.server_cpu_seconds = cpu_after - cpu_before;
    if (line)
        result.line = line->stop();
    end_server();
    for (int connection : {server_connection, client_connection}) {
        if (connection >= 0)
            ::close(connection);
    }

    if (statuses[0] != 0) {
        result.detail = "kobc " + status_text(statuses) + ": " + read_file(client.log);
        return result;
    }
    std::string received = get ? local + "/data.bin" : drive + "/DATA.BIN";
    result.ok = same_file(source, received, result.detail);
    return result;
}

// Two connected TCP sockets through `listener`: the one this side keeps
// (the simulator's end, non-blocking) and the one a program gets.
bool connected_pair(Listener& listener, int& kept, int& given)
{
    given = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port));
    if (given < 0 || ::connect(given, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    int on = 1;
    ::setsockopt(given, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    kept = listener.accept_one(10000);
    return kept >= 0;
}

// The floor: ping_pong's sender where the server sits (it sends the
// blocks of a read; the client sends them on a write) and its answerer
// where kobc sits, on the same line ends as kob's run.
Result run_floor(const Settings& settings, const Protocol& protocol, uint32_t speed, const std::string& directory)
{
    Result result;
    bool tcp = protocol.kind == LineKind::tcp;
    bool straight = protocol.route == Route::straight;
    size_t payload = reads(protocol) ? read_block : write_block;
    std::string exchanges = std::to_string((settings.size + payload - 1) / payload);
    std::string size = std::to_string(payload + 2);

    Spawn sender, answerer;
    sender.log = directory + "/sender.log";
    answerer.log = directory + "/answerer.log";
    Pty sender_side, answerer_side;
    Listener sender_listener, answerer_listener;
    int connections[2] = {-1, -1};
    int given[2] = {-1, -1};
    std::string sender_line, answerer_line;
    if (straight && !tcp) {
        if (!sender_side.open()) {
            result.detail = "cannot make a pseudo-terminal";
            return result;
        }
        ::fcntl(sender_side.master, F_SETFL, 0); // the sender blocks on it
        sender.input = sender_side.master;    // as kob holds the master of its own pty
        sender_line = "fd:0";
        answerer_line = sender_side.path;
    } else if (straight) {
        if (!sender_listener.open() || !connected_pair(sender_listener, connections[0], given[0])) {
            result.detail = "cannot make a connection";
            return result;
        }
        ::fcntl(connections[0], F_SETFL, 0); // the sender blocks on it
        sender.input = connections[0];
        answerer.input = given[0];
        sender_line = answerer_line = "fd:0";
    } else if (!tcp) {
        if (!sender_side.open() || !answerer_side.open()) {
            result.detail = "cannot make pseudo-terminals";
            return result;
        }
        sender_line = sender_side.path;
        answerer_line = answerer_side.path;
    } else {
        if (!sender_listener.open() || !answerer_listener.open()) {
            result.detail = "cannot make listeners";
            return result;
        }
        sender_line = "tcp:127.0.0.1:" + std::to_string(sender_listener.port);
        answerer_line = "tcp:127.0.0.1:" + std::to_string(answerer_listener.port);
    }
    sender.arguments = {settings.ping_pong, "--role=send", "--line=" + sender_line, "--exchanges=" + exchanges,
                        "--size=" + size};
    answerer.arguments = {settings.ping_pong, "--role=answer", "--line=" + answerer_line,
                          "--exchanges=" + exchanges, "--size=" + size};
    if (protocol.gathering)
        answerer.arguments.push_back("--gather");
    if (protocol.spinning) {
        sender.arguments.push_back("--spin");
        answerer.arguments.push_back("--spin");
    }
    sender.cpu = answerer.cpu = cpu_of(settings, protocol);

    auto start = std::chrono::steady_clock::now();
    pid_t answerer_pid = spawn(answerer);
    pid_t sender_pid = spawn(sender);
    std::optional<SimulatedLine> line;
    if (!straight && tcp) {
        connections[0] = sender_listener.accept_one(10000);
        connections[1] = answerer_listener.accept_one(10000);
        if (connections[0] >= 0 && connections[1] >= 0)
            line.emplace(connections[0], connections[1], speed, settings.line);
    } else if (!straight) {
        line.emplace(sender_side.master, answerer_side.master, speed, settings.line);
    }
    std::chrono::steady_clock::time_point ended;
    std::vector<int> statuses = wait_all({sender_pid, answerer_pid}, time_limit(settings.size, speed), ended);
    result.seconds = std::chrono::duration<double>(ended - start).count();
    if (line)
        result.line = line->stop();
    for (int fd : {connections[0], connections[1], given[0], given[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (statuses[0] != 0 || statuses[1] != 0) {
        result.detail = status_text(statuses) + ": " + read_file(sender.log) + read_file(answerer.log);
        return result;
    }
    result.ok = true;
    return result;
}

// The line ends of a program that speaks on its standard input and output
// (lrzsz): the slave of a pseudo-terminal, or a TCP connection to the
// simulator.
struct StdioLine {
    static constexpr int serial_buffer = 4096;

    Pty pty;
    Listener listener;
    int simulator = -1; // the simulator's end
    int program = -1;   // the program's end

    bool open(LineKind kind)
    {
        if (kind == LineKind::pty) {
            if (!pty.open())
                return false;
            simulator = pty.master;
            program = pty.slave;
            return true;
        }
        if (!listener.open() || !connected_pair(listener, simulator, program))
            return false;
        // A serial port's kernel buffer, not a socket's megabytes: a sender
        // that writes ahead (sz) is held back by the line as on a cable,
        // and does not time out waiting for a receiver still minutes behind.
        int size = serial_buffer;
        ::setsockopt(program, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(simulator, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return true;
    }
    ~StdioLine()
    {
        if (listener.socket >= 0) { // the pty closes its own
            for (int fd : {simulator, program})
                if (fd >= 0)
                    ::close(fd);
        }
    }
};

Result run_lrzsz(const Settings& settings, const Protocol& protocol, uint32_t speed, const std::string& source,
                 const std::string& directory)
{
    Result result;
    StdioLine sender_side, receiver_side;
    if (!sender_side.open(protocol.kind) || !receiver_side.open(protocol.kind)) {
        result.detail = "cannot make the line ends";
        return result;
    }
    std::string outbox = directory + "/send", inbox = directory + "/receive";
    fs::create_directories(outbox);
    fs::create_directories(inbox);
    fs::copy_file(source, outbox + "/data.bin");

    Spawn sender, receiver;
    sender.directory = outbox;
    receiver.directory = inbox;
    sender.input = sender.output = sender_side.program;
    receiver.input = receiver.output = receiver_side.program;
    sender.log = directory + "/sender.log";
    receiver.log = directory + "/receiver.log";
    switch (protocol.program) {
    case Program::xmodem:
        sender.arguments = {"sx", "data.bin"};
        receiver.arguments = {"rx", "-c", "data.bin"};
        break;
    case Program::xmodem_1k:
        sender.arguments = {"sx", "-k", "data.bin"};
        receiver.arguments = {"rx", "-c", "data.bin"};
        break;
    default:
        sender.arguments = {"sz", "data.bin"};
        receiver.arguments = {"rz"};
        break;
    }

    SimulatedLine line(sender_side.simulator, receiver_side.simulator, speed, settings.line);
    auto start = std::chrono::steady_clock::now();
    pid_t receiver_pid = spawn(receiver);
    pid_t sender_pid = spawn(sender);
    std::chrono::steady_clock::time_point ended;
    std::vector<int> statuses = wait_all({sender_pid, receiver_pid}, time_limit(settings.size, speed), ended);
    result.seconds = std::chrono::duration<double>(ended - start).count();
    result.line = line.stop();
    if (statuses[0] != 0 || statuses[1] != 0) {
        result.detail = status_text(statuses) + ": " + read_file(sender.log) + read_file(receiver.log);
        return result;
    }
    result.ok = same_file(source, inbox + "/data.bin", result.detail);
    return result;
}

Result run_kermit(const Settings& settings, const Protocol& protocol, uint32_t speed, const std::string& source,
                  const std::string& directory)
{
    Result result;
    bool tcp = protocol.kind == LineKind::tcp;
    Pty sender_side, receiver_side;
    Listener sender_listener, receiver_listener;
    if (tcp ? !sender_listener.open() || !receiver_listener.open() : !sender_side.open() || !receiver_side.open()) {
        result.detail = "cannot make the line ends";
        return result;
    }
    std::string outbox = directory + "/send", inbox = directory + "/receive";
    fs::create_directories(outbox);
    fs::create_directories(inbox);
    fs::copy_file(source, outbox + "/data.bin");

    // Kermit's protocol settings stay at their defaults for a serial line:
    // a pseudo-terminal without carrier or handshake lines, or a raw TCP
    // connection that Kermit is told not to take as reliable (it would
    // then stream, which no serial line lets it do).
    auto commands = [&](const Pty& pty, const Listener& listener, const std::string& action) {
        std::string line = tcp ? "set host 127.0.0.1 " + std::to_string(listener.port) + " /raw-socket" +
                                     ", set reliable off"
                               : "set line " + pty.path + ", set carrier-watch off, set flow none";
        return line + ", " + action + ", exit";
    };
    Spawn sender, receiver;
    sender.directory = outbox;
    receiver.directory = inbox;
    sender.log = directory + "/sender.log";
    receiver.log = directory + "/receiver.log";
    sender.arguments = {"kermit", "-Y", "-B", "-C", commands(sender_side, sender_listener, "send data.bin")};
    receiver.arguments = {"kermit", "-Y", "-B", "-C", commands(receiver_side, receiver_listener, "receive")};

    std::optional<SimulatedLine> line;
    int connections[2] = {-1, -1};
    if (!tcp)
        line.emplace(sender_side.master, receiver_side.master, speed, settings.line);
    auto start = std::chrono::steady_clock::now();
    pid_t receiver_pid = spawn(receiver);
    pid_t sender_pid = spawn(sender);
    if (tcp) {
        connections[0] = sender_listener.accept_one(10000);
        connections[1] = receiver_listener.accept_one(10000);
        if (connections[0] >= 0 && connections[1] >= 0)
            line.emplace(connections[0], connections[1], speed, settings.line);
    }
    std::chrono::steady_clock::time_point ended;
    std::vector<int> statuses = wait_all({sender_pid, receiver_pid}, time_limit(settings.size, speed), ended);
    result.seconds = std::chrono::duration<double>(ended - start).count();
    if (line)
        result.line = line->stop();
    for (int fd : connections) {
        if (fd >= 0)
            ::close(fd);
    }
    if (statuses[0] != 0 || statuses[1] != 0) {
        result.detail = status_text(statuses) + ": " + read_file(sender.log) + read_file(receiver.log);
        return result;
    }
    std::string received = only_file_in(inbox);
    if (received.empty()) {
        result.detail = "the receiver left no single file";
        return result;
    }
    result.ok = same_file(source, received, result.detail);
    return result;
}

Result run_case(const Settings& settings, const Protocol& protocol, uint32_t speed, const std::string& source)
{
    std::string directory = settings.work + "/" + protocol.key + "-" + std::to_string(speed);
    fs::remove_all(directory);
    fs::create_directories(directory);
    Result result;
    switch (protocol.program) {
    case Program::kob_get:
    case Program::kob_put:
        result = run_kob(settings, protocol, speed, source, directory);
        break;
    case Program::floor_read:
    case Program::floor_write:
        result = run_floor(settings, protocol, speed, directory);
        break;
    case Program::xmodem:
    case Program::xmodem_1k:
    case Program::zmodem:
        result = run_lrzsz(settings, protocol, speed, source, directory);
        break;
    case Program::kermit:
        result = run_kermit(settings, protocol, speed, source, directory);
        break;
    }
    result.protocol = &protocol;
    result.speed = speed;
    char line[256];
    std::snprintf(line, sizeof line, "%-36s %-28s %6s bit/s  %8.2f s  %s", protocol.name, line_end_text(protocol),
                  speed ? std::to_string(speed).c_str() : "max", result.seconds, result.ok ? "ok" : "FAILED");
    say(line + (result.ok ? std::string() : ": " + result.detail));
    return result;
}

// --- Figures -----------------------------------------------------------------

double efficiency(const Result& result, size_t size)
{
    return static_cast<double>(size) / (result.speed / 10.0 * result.seconds);
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string speed_text(uint32_t speed)
{
    if (speed == 0)
        return "unthrottled";
    std::string digits = std::to_string(speed);
    if (digits.size() > 3)
        digits.insert(digits.size() - 3, ",");
    return digits;
}

// Whether `floor` is the plain floor of kob's run `kob`: the same shape
// on the same line ends, placed alike.
bool is_floor_of(const Protocol& floor, const Protocol& kob)
{
    if (!is_kob(kob))
        return false;
    Program shape = reads(kob) ? Program::floor_read : Program::floor_write;
    return floor.program == shape && !floor.gathering && !floor.spinning && floor.kind == kob.kind &&
           floor.route == kob.route && floor.placement == kob.placement;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// The floor's run of the same shape on the same line ends at the same
// speed, when it went through.
const Result* floor_of(const std::vector<Result>& results, const Result& result)
{
    for (const Result& other : results) {
        if (is_floor_of(*other.protocol, *result.protocol) && other.speed == result.speed && other.ok)
            return &other;
    }
    return nullptr;
}

// A kob run's rate as a share of its floor's: the floor's time over kob's,
// for the same number of blocks. Over several rounds, the median of the
// rounds' shares, each against the floor of its own round.
double floor_share(const std::vector<Result>& results, const Result& result)
{
    if (!result.round_shares.empty())
        return median(result.round_shares);
    const Result* floor = floor_of(results, result);
    return floor && result.ok && result.seconds > 0 ? floor->seconds / result.seconds : 0;
}

// One protocol's unthrottled rounds as one result: the round of the median
// time (a failed round, if any), with every round's time and, for kob, its
// share of the floor of the same round (`floor_rounds`, when it ran).
Result summarise_rounds(const std::vector<Result>& rounds, const std::vector<Result>* floor_rounds)
{
    for (const Result& round : rounds) {
        if (!round.ok)
            return round;
    }
    Result summary;
    std::vector<double> seconds;
    for (const Result& round : rounds)
        seconds.push_back(round.seconds);
    double middle = median(seconds);
    for (const Result& round : rounds) {
        if (round.seconds == middle) {
            summary = round;
            break;
        }
    }
    summary.round_seconds = seconds;
    for (size_t r = 0; floor_rounds && r < rounds.size() && r < floor_rounds->size(); ++r) {
        const Result& floor = (*floor_rounds)[r];
        if (floor.ok && rounds[r].seconds > 0)
            summary.round_shares.push_back(floor.seconds / rounds[r].seconds);
    }
    return summary;
}

std::string spread_text(const std::vector<double>& values, const char* pattern)
{
    if (values.empty())
        return " | | ";
    auto [least, most] = std::minmax_element(values.begin(), values.end());
    return format(pattern, *least) + " | " + format(pattern, median(values)) + " | " + format(pattern, *most);
}

// The unthrottled runs round by round: the least, the median and the most
// of their times and of kob's shares of the floor, each share against the
// floor of the same round and the same placement.
std::string rounds_table(const std::vector<Result>& results, size_t size)
{
    std::ostringstream out;
    out << "| protocol | line ends | rounds | time, least (s) | median | most | share of the floor, least | median | "
           "most | server CPU per MiB | kobc CPU per MiB |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    double mib = static_cast<double>(size) / (1 << 20);
    for (const Result& result : results) {
        if (result.round_seconds.empty())
            continue;
        out << "| " << result.protocol->name << " | " << line_end_text(*result.protocol) << " | "
            << result.round_seconds.size() << " | " << spread_text(result.round_seconds, "%.3f") << " | "
            << spread_text(result.round_shares, "%.3f") << " | "
            << (result.server_cpu_seconds >= 0 ? format("%.3f s", result.server_cpu_seconds / mib) : "") << " | "
            << (result.client_cpu_seconds >= 0 ? format("%.3f s", result.client_cpu_seconds / mib) : "") << " |\n";
    }
    return out.str();
}

// The figures as a Markdown table.
std::string results_table(const std::vector<Result>& results, size_t size)
{
    std::ostringstream out;
    out << "| protocol | line ends | line (bit/s) | time (s) | efficiency | of the protocol's ideal | share of the floor | "
           "bytes/s | server CPU per MiB | kobc CPU per MiB | check |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Result& result : results) {
        double rate = result.seconds > 0 ? static_cast<double>(size) / result.seconds : 0;
        double mib = static_cast<double>(size) / (1 << 20);
        out << "| " << result.protocol->name << " | " << line_end_text(*result.protocol) << " | "
            << speed_text(result.speed) << " | " << format("%.2f", result.seconds) << " | ";
        if (result.speed != 0 && result.ok) {
            double share = efficiency(result, size);
            out << format("%.4f", share) << " | ";
            out << (result.protocol->ideal_share > 0 ? format("%.4f", share / result.protocol->ideal_share) : "")
                << " | ";
        } else {
            out << " | | ";
        }
        double share = floor_share(results, result);
        out << (share > 0 ? format("%.3f", share) : "") << " | ";
        out << (result.ok ? format("%.0f", rate) : "") << " | ";
        out << (result.server_cpu_seconds >= 0 ? format("%.3f s", result.server_cpu_seconds / mib) : "") << " | ";
        out << (result.client_cpu_seconds >= 0 ? format("%.3f s", result.client_cpu_seconds / mib) : "") << " | ";
        out << (result.ok ? "same bytes" : "FAILED: " + result.detail.substr(0, 80)) << " |\n";
    }
    return out.str();
}


// The mean turnaround of one side of the line, in microseconds.
double answer_us(const bench::SimulatorStats& line, size_t side)
{
    return line.answers[side] ? line.answer_total_ns[side] / 1e3 / line.answers[side] : 0;
}

// Where the time between blocks goes, from the simulator's own clock: how
// late it handed over the last byte of a burst (in all, and what the run's
// figures would be without that delay: in a protocol that waits for each
// answer, the whole rest of the run moves by it), and each side's mean
// answer time.
std::string turnaround_table(const std::vector<Result>& results, size_t size)
{
    std::ostringstream out;
    out << "| protocol | line ends | line (bit/s) | bursts | last byte late by (us, mean) | simulator's delay in all (s) | "
           "efficiency without it | of the ideal without it | answer time, server or sender (us) | "
           "answer time, client or receiver (us) |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Result& result : results) {
        if (!result.ok || result.speed == 0)
            continue;
        double delay = result.line.last_late_total_ns / 1e9;
        double last_late = result.line.bursts ? result.line.last_late_total_ns / 1e3 / result.line.bursts : 0;
        Result without = result;
        without.seconds = result.seconds - delay;
        double share = efficiency(without, size);
        out << "| " << result.protocol->name << " | " << line_end_text(*result.protocol) << " | "
            << speed_text(result.speed) << " | " << result.line.bursts << " | "
            << format("%.0f", last_late) << " | " << format("%.1f", delay) << " | " << format("%.4f", share) << " | "
            << (result.protocol->ideal_share > 0 ? format("%.4f", share / result.protocol->ideal_share) : "") << " | "
            << format("%.0f", answer_us(result.line, 0)) << " | " << format("%.0f", answer_us(result.line, 1))
            << " |\n";
    }
    return out.str();
}

std::string joined(const std::vector<double>& values)
{
    std::string text;
    for (double value : values) {
        if (!text.empty())
            text += ',';
        text += format("%.4f", value);
    }
    return text;
}

void write_results(const Settings& settings, const std::vector<Result>& results)
{
    std::ofstream out(settings.results);
    out << "protocol\tkey\tline_ends\tspeed\tok\tseconds\tbytes\tefficiency\tideal_ratio\tfloor_share\tbytes_per_second\t"
           "server_cpu_seconds\tclient_cpu_seconds\tlast_late_us\tanswer_a_us\tanswer_b_us\tround_seconds\tround_shares\tdetail\n";
    for (const Result& result : results) {
        double share = result.speed && result.ok ? efficiency(result, settings.size) : 0;
        double ideal = result.protocol->ideal_share > 0 && share > 0 ? share / result.protocol->ideal_share : 0;
        out << result.protocol->name << '\t' << result.protocol->key << '\t' << line_end_text(*result.protocol) << '\t'
            << result.speed << '\t' << (result.ok ? 1 : 0) << '\t' << format("%.3f", result.seconds) << '\t'
            << settings.size << '\t' << format("%.4f", share) << '\t' << format("%.4f", ideal) << '\t'
            << format("%.3f", floor_share(results, result)) << '\t'
            << format("%.0f", result.ok && result.seconds > 0 ? settings.size / result.seconds : 0) << '\t'
            << format("%.4f", result.server_cpu_seconds) << '\t' << format("%.4f", result.client_cpu_seconds) << '\t'
            << format("%.1f", result.line.bursts ? result.line.last_late_total_ns / 1e3 / result.line.bursts : 0) << '\t'
            << format("%.1f", answer_us(result.line, 0)) << '\t'
            << format("%.1f", answer_us(result.line, 1)) << '\t' << joined(result.round_seconds) << '\t'
            << joined(result.round_shares) << '\t' << result.detail.substr(0, 200) << '\n';
    }
}

// One row per protocol: efficiency at each paced speed, and unthrottled
// bytes per second, for the chart.
void write_chart_data(const Settings& settings, const std::vector<Result>& results)
{
    std::ofstream out(settings.chart_data);
    out << "# protocol"; // a comment, which gnuplot reads past
    for (uint32_t speed : settings.speeds)
        out << '\t' << (speed ? std::to_string(speed) : "unthrottled");
    out << '\n';
    for (const Protocol& protocol : protocols) {
        if (protocol.route != Route::simulated)
            continue; // the chart compares runs on the simulated line
        bool any = false;
        std::ostringstream row;
        row << '"' << protocol.key << '"';
        for (uint32_t speed : settings.speeds) {
            double value = 0;
            for (const Result& result : results) {
                if (result.protocol == &protocol && result.speed == speed && result.ok) {
                    any = true;
                    value = speed ? efficiency(result, settings.size)
                                  : static_cast<double>(settings.size) / result.seconds / 1e6;
                }
            }
            row << '\t' << format("%.4f", value);
        }
        if (any)
            out << row.str() << '\n';
    }
}

// Puts the table between the markers of the Transfers section, leaving
// every other line of the document as it is.
bool update_document(const std::string& path, const std::string& table)
{
    const std::string begin = "<!-- transfer-bench: begin -->", end = "<!-- transfer-bench: end -->";
    std::string text = read_file(path);
    size_t from = text.find(begin), to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        say("no markers in " + path + "; the table is in the results only");
        return false;
    }
    text = text.substr(0, from + begin.size()) + "\n" + table + text.substr(to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return true;
}

// --- Command line ------------------------------------------------------------

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool parse(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        auto [name, value] = bench::split_argument(argv[i]);
        if (name == "--kob")
            settings.kob = value;
        else if (name == "--kobc")
            settings.kobc = value;
        else if (name == "--ping-pong")
            settings.ping_pong = value;
        else if (name == "--work")
            settings.work = value;
        else if (name == "--size")
            settings.size = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--speeds") {
            settings.speeds.clear();
            for (const std::string& speed : split(value))
                settings.speeds.push_back(static_cast<uint32_t>(std::strtoul(speed.c_str(), nullptr, 10)));
        } else if (name == "--only")
            settings.only = split(value);
        else if (name == "--results")
            settings.results = value;
        else if (name == "--document")
            settings.document = value;
        else if (name == "--chart-data")
            settings.chart_data = value;
        else if (name == "--note")
            settings.note = value;
        else if (name == "--rounds")
            settings.unthrottled_rounds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--batch-us")
            settings.line.batch_ns = std::strtoll(value.c_str(), nullptr, 10) * 1000;
        else if (name == "--window")
            settings.line.window = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--cpu")
            settings.cpu = std::atoi(value.c_str());
        else if (name == "--sender-buffer")
            settings.sender_buffer = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        else if (name == "--segment-bytes")
            settings.line.segment_bytes = std::strtoul(value.c_str(), nullptr, 10);
        else {
            std::fprintf(stderr, "transfer_bench: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    if (settings.kob.empty() || settings.kobc.empty() || settings.ping_pong.empty() || settings.work.empty() ||
        settings.size == 0) {
        std::fprintf(stderr, "usage: transfer_bench --kob=PATH --kobc=PATH --ping-pong=PATH --work=DIR [--size=BYTES] "
                             "[--speeds=19200,76800,0] [--only=kob-get,...] [--results=FILE] [--document=FILE] "
                             "[--chart-data=FILE]\n");
        return false;
    }
    return true;
}

bool wanted(const Settings& settings, const Protocol& protocol)
{
    return settings.only.empty() ||
           std::find(settings.only.begin(), settings.only.end(), protocol.key) != settings.only.end();
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(settings.work);
    if (settings.cpu < 0)
        settings.cpu = last_allowed_cpu();

    // The same random file for every run.
    std::string source = settings.work + "/source.bin";
    {
        std::mt19937_64 random(20261220);
        std::string data(settings.size, '\0');
        for (char& byte : data)
            byte = static_cast<char>(random() >> 56);
        std::ofstream(source, std::ios::binary | std::ios::trunc) << data;
    }

    std::vector<const Protocol*> chosen;
    for (const Protocol& protocol : protocols) {
        if (wanted(settings, protocol))
            chosen.push_back(&protocol);
    }
    std::vector<Result> results;
    // Unthrottled first, one at a time, each several times: a run of a
    // second or two on a shared host is easily slowed, so the fastest
    // counts. The rounds go through every protocol in turn, so a slow
    // moment of the host does not fall on all rounds of one.
    std::vector<const Protocol*> unthrottled;
    if (std::find(settings.speeds.begin(), settings.speeds.end(), 0u) != settings.speeds.end())
        unthrottled = chosen;
    std::vector<std::vector<Result>> rounds(unthrottled.size());
    for (int round = 0; round < settings.unthrottled_rounds; ++round) {
        for (size_t i = 0; i < unthrottled.size(); ++i) {
            if (round > 0 && !rounds[i].back().ok)
                continue; // a protocol that failed is not tried again
            rounds[i].push_back(run_case(settings, *unthrottled[i], 0, source));
        }
    }
    for (size_t i = 0; i < unthrottled.size(); ++i) {
        const std::vector<Result>* floor_rounds = nullptr;
        for (size_t j = 0; j < unthrottled.size(); ++j) {
            if (is_floor_of(*unthrottled[j], *unthrottled[i]))
                floor_rounds = &rounds[j];
        }
        results.push_back(summarise_rounds(rounds[i], floor_rounds));
    }
    // Then every paced run at once.
    std::vector<std::pair<const Protocol*, uint32_t>> paced;
    for (uint32_t speed : settings.speeds) {
        for (const Protocol* protocol : chosen) {
            if (speed != 0 && protocol->route == Route::simulated) // a straight line has no pace
                paced.emplace_back(protocol, speed);
        }
    }
    std::vector<Result> paced_results(paced.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paced.size(); ++i) {
        threads.emplace_back(
            [&, i] { paced_results[i] = run_case(settings, *paced[i].first, paced[i].second, source); });
    }
    for (std::thread& thread : threads)
        thread.join();
    results.insert(results.end(), paced_results.begin(), paced_results.end());

    // In the order of the table: by speed as given, then by protocol.
    std::vector<Result> ordered;
    for (uint32_t speed : settings.speeds) {
        for (const Result& result : results) {
            if (result.speed == speed)
                ordered.push_back(result);
        }
    }
    write_results(settings, ordered);
    if (!settings.chart_data.empty())
        write_chart_data(settings, ordered);
    std::string unthrottled_rounds = rounds_table(ordered, settings.size);
    std::string tables = results_table(ordered, settings.size) + "\n" + unthrottled_rounds + "\n" +
                         turnaround_table(ordered, settings.size);
    std::printf("%s", tables.c_str());
    if (!settings.document.empty()) {
        std::string section = (settings.note.empty() ? "" : settings.note + "\n\n") + results_table(ordered, settings.size) +
                              "\nUnthrottled, round by round (each share against the floor of the same round, placed alike; "
                              "the tables above give the round of the median time):\n\n" + unthrottled_rounds +
                              "\nWhere the time between blocks goes (means over the run, from the simulator's clock):\n\n" +
                              turnaround_table(ordered, settings.size) + "\n![Efficiency on the paced lines and unthrottled speed]"
                              "(transfer-bench.png)\n";
        update_document(settings.document, section);
    }
    bool all_ok = std::all_of(ordered.begin(), ordered.end(), [](const Result& result) { return result.ok; });
    return all_ok ? 0 : 1;
}

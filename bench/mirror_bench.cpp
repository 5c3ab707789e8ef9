// The paced mirror benchmark: the real kobc mirrors a tree of 300 files
// (1.3 MB) in 30 folders onto A: of the real kob, both on TCP connections
// to the line simulator (bench/transfer/line_simulator.h), which carries
// each direction at the line's bit rate as a cable does.
//
//   mirror_bench --kob=PATH --kobc=PATH [--speed=19200] [--work=DIR] [--again-only]
//                [--files=300 --folders=30]
//
// Two runs on one server: the first mirror onto an A: whose 30 folders are
// there and empty, then the same mirror again, which has nothing to do.
// For each: the time from starting kobc to its end, the bytes each way,
// and the requests by kind, from the server's --log. The first mirror's
// time is also given beyond the block ideal: what the file data takes at
// best in kob's write blocks (239 data bytes per 242 on the line: count,
// data, checksum and the answer), per file. --again-only makes the tree
// on the drive first (a copy with the tree's dates, as the first mirror
// leaves it) and runs only the second mirror. A smaller tree (--files=30
// --folders=3, a little over a minute) gives the figures per file sooner.

#include "bench/bench_arguments.h"
#include "bench/mirror_tree.h"
#include "bench/transfer/line_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string kob, kobc, work;
    uint32_t speed = 19200;
    bool again_only = false;
    unsigned files = 300;
    unsigned folders = 30;
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    // The one client's connection, non-blocking with TCP_NODELAY (the
    // simulator's end), or -1 when none came within `timeout_ms`.
    int accept_one(int timeout_ms) const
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

pid_t run(const std::vector<std::string>& arguments, const std::string& output, int input)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(input, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("LC_ALL", "C", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The requests of the server's --log lines ("kob: DATE TIME NAME ...") in
// `log`, by name.
std::map<std::string, unsigned> requests_by_kind(const std::string& log)
{
    std::map<std::string, unsigned> kinds;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        // "kob: 2027-01-04 07:01:02 find A:, ok": the fourth word is the request.
        if (line.rfind("kob: ", 0) != 0 || line.size() < 25 || line[9] != '-' || line[24] != ' ')
            continue;
        std::string name = line.substr(25, line.find(' ', 25) - 25);
        if (name.find(':') == std::string::npos && name != "client" && name != "drives" && name != "connected")
            ++kinds[name];
    }
    return kinds;
}

struct Run {
    double seconds = -1;
    bench::SimulatorStats line;
    std::map<std::string, unsigned> requests;
};

// One kobc mirror through a fresh simulator towards the server's
// connection `server`.
Run mirror_once(const Settings& settings, const Listener& clients, int server, const std::string& server_log)
{
    Run result;
    size_t log_before = read_text(server_log).size();
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto start = Clock::now();
    pid_t client = run({settings.kobc, "--line=tcp:127.0.0.1:" + std::to_string(clients.port), "-q", "mirror", "-r",
                        settings.work + "/tree", "A:"},
                       settings.work + "/client.log", none);
    ::close(none);
    int connection = clients.accept_one(10000);
    if (connection < 0) {
        ::kill(client, SIGTERM);
        ::waitpid(client, nullptr, 0);
        return result;
    }
    std::atomic<bool> stop{false};
    bench::SimulatorOptions options;
    options.bits_per_second = settings.speed;
    std::thread line([&] { result.line = bench::run_line_simulator(server, connection, options, stop); });
    int status = -1;
    ::waitpid(client, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    line.join();
    ::close(connection);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        result.seconds = seconds;
    else
        std::fprintf(stderr, "mirror_bench: kobc ended with status %d:\n%s", status,
                     read_text(settings.work + "/client.log").c_str());
    // The last request's log line is written before its answer goes.
    result.requests = requests_by_kind(read_text(server_log).substr(log_before));
    return result;
}

// What the file data takes at best in write blocks, in seconds.
double block_ideal(const std::string& tree, uint32_t speed)
{
    double line_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file())
            line_bytes += static_cast<double>(entry.file_size()) * 242.0 / 239.0;
    }
    return line_bytes / (speed / 10.0);
}

void print_run(const char* what, const Run& run)
{
    unsigned total = 0;
    std::string kinds;
    for (const auto& [name, count] : run.requests) {
        total += count;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    }
    std::printf("  %-28s %9.3f s, %u requests (%s), %llu bytes to the server, %llu back\n", what, run.seconds, total,
                kinds.c_str(), static_cast<unsigned long long>(run.line.bytes[1]),
                static_cast<unsigned long long>(run.line.bytes[0]));
}

bool parse(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        auto [name, value] = bench::split_argument(argv[i]);
        if (name == "--kob")
            settings.kob = fs::absolute(value).string();
        else if (name == "--kobc")
            settings.kobc = fs::absolute(value).string();
        else if (name == "--work")
            settings.work = fs::absolute(value).string();
        else if (name == "--speed")
            settings.speed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--again-only")
            settings.again_only = true;
        else if (name == "--files")
            settings.files = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--folders")
            settings.folders = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else {
            std::fprintf(stderr, "mirror_bench: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    if (settings.kob.empty() || settings.kobc.empty() || settings.work.empty() || settings.speed == 0 ||
        settings.files == 0 || settings.folders == 0 || settings.folders > settings.files) {
        std::fprintf(stderr, "usage: mirror_bench --kob=PATH --kobc=PATH --work=DIR [--speed=19200] [--again-only] "
                             "[--files=300 --folders=30]\n");
        return false;
    }
    return true;
}

// The drive as the first mirror leaves it: the tree with its dates.
void copy_tree_with_dates(const std::string& tree, const std::string& drive)
{
    fs::copy(tree, drive, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file())
            fs::last_write_time(drive / fs::relative(entry.path(), tree), entry.last_write_time());
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    std::string tree = settings.work + "/tree", drive = settings.work + "/drive";
    if (!fs::exists(tree)) {
        bench::make_mirror_tree(tree, settings.folders, settings.files);
        // Older than a DOS date's step, as a tree to copy mostly is: mirror
        // waits out the step of a file written just now.
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    fs::remove_all(drive);
    fs::create_directories(drive);
    for (const auto& folder : fs::directory_iterator(tree))
        fs::create_directories(drive + "/" + folder.path().filename().string());
    if (settings.again_only)
        copy_tree_with_dates(tree, drive);
    Listener server_side, client_side;
    int keys[2];
    if (!server_side.open() || !client_side.open() || ::pipe2(keys, O_CLOEXEC) != 0)
        return 1;
    std::string server_log = settings.work + "/server.log";
    fs::remove(server_log);
    pid_t server = run({settings.kob, drive, "-M", "-B" + std::to_string(settings.speed), "--log",
                        "--line=connect:127.0.0.1:" + std::to_string(server_side.port)},
                       server_log, keys[0]);
    ::close(keys[0]);
    int connection = server_side.accept_one(10000);
    if (connection < 0) {
        std::fprintf(stderr, "mirror_bench: kob did not connect:\n%s", read_text(server_log).c_str());
        return 1;
    }
    std::printf("mirror_bench: kobc -q mirror -r TREE A: of %u files in %u folders, %u bit/s over TCP through the "
                "line simulator\n", settings.files, settings.folders, settings.speed);
    int status = 0;
    if (!settings.again_only) {
        Run first = mirror_once(settings, client_side, connection, server_log);
        print_run("first mirror", first);
        double ideal = block_ideal(tree, settings.speed);
        std::printf("  %-28s %9.3f s; the first mirror %.1f ms per file beyond it\n", "block ideal", ideal,
                    (first.seconds - ideal) * 1000 / settings.files);
        status |= first.seconds < 0;
    }
    Run again = mirror_once(settings, client_side, connection, server_log);
    print_run("the same mirror again", again);
    status |= again.seconds < 0;
    ssize_t ignored = ::write(keys[1], "q", 1);
    (void)ignored;
    ::close(keys[1]);
    ::waitpid(server, nullptr, 0);
    ::close(connection);
    return status;
}

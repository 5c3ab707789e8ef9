// The large-directory benchmark: the real kob serving three host
// directories of many files each (10,000 by default), driven by the client
// library over a pseudo-terminal, as a pocket computer would drive it.
//
//   directory_bench --kob=PATH [--files=10000] [--drives=3] [--rounds=100] [--starts=5] [--work=DIR] [--syscalls]
//   directory_bench --mirror --kob=PATH --kobc=PATH [--files=10000] [--pairs=7] [--work=DIR]
//
// --drives=1 serves one such directory as A: (B: and C: are then the
// server's own directory, "/"): a single large drive.
//
// What it measures:
// - start-up: from starting kob to the answer of its first request (the
//   free space of A:), so the walk of the command line, the three snapshots
//   and the confinement are all in it (the median of --starts starts);
// - open and close: the round trip of each request less that of a free
//   space request, the cheapest one, measured alike (medians of --rounds):
//   what is left is the server's own work. A close rebuilds all three
//   snapshots; an open looks the name up on the host;
// - RSS (VmRSS of /proc/PID/status) once started and idle, and after use:
//   the opens and closes, a listing of every drive, a change of directory
//   into each drive again, a read, and five files written and deleted;
// - the close after each of the five writes, which reads A: again (it has
//   just changed), less the base: the cost of a re-read after a host
//   change, also per entry;
// - with --syscalls, the system calls of ten closes, counted by strace -c.
//
// With --mirror: the real kobc mirrors a tree of 300 files (1.3 MB) in 30
// folders onto an empty A: over TCP, unthrottled, while B: and C: serve
// either directories of --files files each or empty ones. Every close
// brings the three drives up to date, so what B: and C: hold is what a
// close may cost. The two cases run in pairs, in turns (empty first, then
// full first), each on a fresh server; it prints the least, the median and
// the most of each case's time and of the full case's time over the empty
// one's in the same pair, and the server's system calls of one mirror of
// each (strace -c -f).
//
// Half the names of each directory are 8.3 names ("F0000000.DAT"), the
// other half long names that the client sees under aliases
// ("long file name 00001.text"); the files are empty.

#include "bench/bench_arguments.h"
#include "bench/mirror_tree.h"
#include "client/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kob_client;

struct Settings {
    std::string kob;
    std::string work;
    unsigned files = 10000;
    unsigned drives = 3;
    unsigned rounds = 100;
    unsigned starts = 5;
    bool syscalls = false;
    bool mirror = false;
    std::string kobc;
    unsigned pairs = 7;
};

double microseconds(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& field)
{
    std::string text = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = text.find(field + ":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + field.size() + 1, nullptr, 10);
}

void make_directory(const std::string& path, unsigned files)
{
    fs::create_directories(path);
    for (unsigned i = 0; i < files; ++i) {
        char name[64];
        if (i % 2 == 0)
            std::snprintf(name, sizeof name, "F%07u.DAT", i);
        else
            std::snprintf(name, sizeof name, "long file name %05u.text", i);
        int fd = ::open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// kob on a pseudo-terminal whose master this holds; its keyboard a pipe.
class Server {
public:
    bool start(const Settings& settings, const std::vector<std::string>& directories)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        std::string slave_path = ::ptsname(master);
        slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (slave < 0 || ::tcgetattr(slave, &raw) != 0)
            return false;
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        int keys[2];
        if (::pipe2(keys, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> arguments = {settings.kob};
        arguments.insert(arguments.end(), directories.begin(), directories.end());
        arguments.push_back("-M");
        arguments.push_back("--line=" + slave_path);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string log = settings.work + "/server.log";
        started = Clock::now();
        pid = ::fork();
        if (pid == 0) {
            int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(keys[0], 0);
            ::dup2(output, 1);
            ::dup2(output, 2);
            ::setenv("LC_ALL", "C", 1);
            if (::chdir("/") != 0)
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(keys[0]);
        this->keys = keys[1];
        line.fd = master;
        line.timeout_ms = 20000;
        return pid > 0;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ssize_t ignored = ::write(keys, "q", 1);
        (void)ignored;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~Server()
    {
        stop();
        for (int fd : {keys, slave, master})
            if (fd >= 0)
                ::close(fd);
    }

    pid_t pid = -1;
    ClientLine line;
    Clock::time_point started;

private:
    int master = -1;
    int slave = -1;
    int keys = -1;
};

// The round trip of one request, in microseconds; negative when it failed.
template <typename Request>
double timed(Request request)
{
    auto start = Clock::now();
    bool ok = request();
    double us = microseconds(Clock::now() - start);
    return ok ? us : -1;
}

bool parse(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i) {
        auto [name, value] = bench::split_argument(argv[i]);
        if (name == "--kob")
            settings.kob = value;
        else if (name == "--work")
            settings.work = value;
        else if (name == "--files")
            settings.files = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--drives")
            settings.drives = std::clamp(static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)), 1u, 3u);
        else if (name == "--rounds")
            settings.rounds = std::max(1u, static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
        else if (name == "--starts")
            settings.starts = std::max(1u, static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
        else if (name == "--syscalls")
            settings.syscalls = true;
        else if (name == "--mirror")
            settings.mirror = true;
        else if (name == "--kobc")
            settings.kobc = fs::absolute(value).string();
        else if (name == "--pairs")
            settings.pairs = std::max(1u, static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
        else {
            std::fprintf(stderr, "directory_bench: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    if (!settings.kob.empty())
        settings.kob = fs::absolute(settings.kob).string(); // the server starts in "/"
    if (settings.kob.empty() || (settings.mirror && settings.kobc.empty())) {
        std::fprintf(stderr, "usage: directory_bench --kob=PATH [--files=10000] [--drives=3] [--rounds=100] [--starts=5] "
                             "[--work=DIR] [--syscalls]\n"
                             "       directory_bench --mirror --kob=PATH --kobc=PATH [--files=10000] [--pairs=7] "
                             "[--work=DIR]\n");
        return false;
    }
    return true;
}

// strace -c of the server while `work` runs; the counts of the calls named.
std::string count_syscalls(pid_t pid, const std::string& work_directory, const auto& work)
{
    std::string output = work_directory + "/strace.txt";
    pid_t tracer = ::fork();
    if (tracer == 0) {
        std::string target = std::to_string(pid);
        ::execlp("strace", "strace", "-c", "-f", "-o", output.c_str(), "-p", target.c_str(), nullptr);
        ::_exit(127);
    }
    // Once strace has attached, the server's status names its tracer.
    for (int i = 0; i < 100 && status_kb(pid, "TracerPid") <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    work();
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    return read_text(output);
}


// A port on the loopback that nothing listens on just now.
int free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

pid_t run(const std::vector<std::string>& arguments, const std::string& output, int input)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(input, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("LC_ALL", "C", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The processor time (user and system) a process has had so far, from
// /proc/PID/stat, in the kernel's clock ticks.
double processor_seconds(pid_t pid)
{
    std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t at = text.rfind(')'); // the name may hold blanks
    if (at == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    for (size_t i = at + 2; i < text.size();) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    if (fields.size() < 13)
        return 0;
    // Fields 14 and 15 of the line: utime and stime (the 12th and 13th after the name).
    double ticks = std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct MirrorRun {
    double seconds = -1; // negative: it failed
    double server_cpu = 0; // the server's processor time (user and system) during the mirror
    std::string syscalls; // strace -c of the server, when asked for
};

// The directories B: and C: serve.
struct OtherDrives {
    std::string b, c;
};

// One mirror of the tree onto a fresh A: with B: and C: serving `others`,
// on a server of its own.
MirrorRun mirror_once(const Settings& settings, const OtherDrives& others, bool traced)
{
    MirrorRun result;
    std::string drive_a = settings.work + "/mirror-a";
    fs::remove_all(drive_a);
    fs::create_directories(drive_a);
    for (const auto& folder : fs::directory_iterator(settings.work + "/tree"))
        fs::create_directories(drive_a + "/" + folder.path().filename().string());
    int port = free_port();
    int keys[2];
    if (port < 0 || ::pipe2(keys, O_CLOEXEC) != 0)
        return result;
    std::string log = settings.work + "/mirror-server.log";
    fs::remove(log);
    std::string listening = "listening on tcp:127.0.0.1:" + std::to_string(port);
    pid_t server = run({settings.kob, drive_a, others.b, others.c, "-M", "--line=tcp:" + std::to_string(port)}, log, keys[0]);
    ::close(keys[0]);
    // Timed from the drive table on, which the server prints once it has
    // read the three drives: their first reading is the start-up's cost.
    for (int i = 0; i < 2000; ++i) {
        std::string text = read_text(log);
        size_t at = text.find(listening);
        if (at != std::string::npos && text.find(" C|", at) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto mirror = [&] {
        std::string line = "--line=tcp:" + std::to_string(port);
        auto start = Clock::now();
        int status = -1;
        int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t client = run({settings.kobc, line, "-q", "mirror", "-r", settings.work + "/tree", "A:"},
                           settings.work + "/mirror-client.log", none);
        ::close(none);
        ::waitpid(client, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        else
            std::fprintf(stderr, "directory_bench: kobc mirror ended with status %d\n", status);
    };
    double cpu_before = processor_seconds(server);
    if (traced)
        result.syscalls = count_syscalls(server, settings.work, mirror);
    else
        mirror();
    result.server_cpu = processor_seconds(server) - cpu_before;
    ssize_t ignored = ::write(keys[1], "q", 1);
    (void)ignored;
    ::close(keys[1]);
    ::waitpid(server, nullptr, 0);
    return result;
}

// The "total" line of strace -c: the number of calls.
std::string syscall_total(const std::string& summary)
{
    size_t at = summary.find(" total");
    if (at == std::string::npos)
        return "?";
    size_t start = summary.rfind('\n', at);
    std::string line = summary.substr(start + 1, at - start - 1);
    std::vector<std::string> fields;
    for (size_t i = 0; i < line.size();) {
        size_t end = line.find_first_of(" \t", i);
        if (end == std::string::npos)
            end = line.size();
        if (end > i)
            fields.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return fields.size() >= 4 ? fields[3] : "?"; // % time, seconds, usecs/call, calls
}

void print_spread(const char* what, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-34s %8.3f / %8.3f / %8.3f %s\n", what, values.front(), median(values), values.back(), unit);
}

int run_mirror_bench(const Settings& settings)
{
    OtherDrives full{settings.work + "/b", settings.work + "/c"};
    OtherDrives empty{settings.work + "/empty-b", settings.work + "/empty-c"};
    for (const std::string& directory : {full.b, full.c}) {
        if (!fs::exists(directory))
            make_directory(directory, settings.files);
    }
    fs::create_directories(empty.b);
    fs::create_directories(empty.c);
    if (!fs::exists(settings.work + "/tree"))
        bench::make_mirror_tree(settings.work + "/tree", 30, 300);
    std::vector<double> empty_times, full_times, ratios, empty_cpu, full_cpu, cpu_ratios;
    for (unsigned pair = 0; pair < settings.pairs; ++pair) {
        bool empty_first = pair % 2 == 0;
        MirrorRun first = mirror_once(settings, empty_first ? empty : full, false);
        MirrorRun second = mirror_once(settings, empty_first ? full : empty, false);
        if (first.seconds < 0 || second.seconds < 0) {
            std::fprintf(stderr, "directory_bench: a mirror failed:\n%s%s", read_text(settings.work + "/mirror-client.log").c_str(),
                         read_text(settings.work + "/mirror-server.log").c_str());
            return 1;
        }
        const MirrorRun& with_empty = empty_first ? first : second;
        const MirrorRun& with_full = empty_first ? second : first;
        empty_times.push_back(with_empty.seconds);
        full_times.push_back(with_full.seconds);
        ratios.push_back(with_full.seconds / with_empty.seconds);
        empty_cpu.push_back(with_empty.server_cpu);
        full_cpu.push_back(with_full.server_cpu);
        cpu_ratios.push_back(with_full.server_cpu / with_empty.server_cpu);
    }
    std::string empty_calls = syscall_total(mirror_once(settings, empty, true).syscalls);
    std::string full_calls = syscall_total(mirror_once(settings, full, true).syscalls);
    std::printf("directory_bench --mirror: 300 files in 30 folders onto A: over TCP, B: and C: empty or of %u files, "
                "%u pairs\n", settings.files, settings.pairs);
    std::printf("  %-34s %8s / %8s / %8s\n", "", "least", "median", "most");
    print_spread("mirror, B: and C: empty", empty_times, "s");
    print_spread("mirror, B: and C: full", full_times, "s");
    print_spread("full over empty, paired", ratios, "");
    print_spread("server processor time, empty", empty_cpu, "s");
    print_spread("server processor time, full", full_cpu, "s");
    print_spread("the same, full over empty, paired", cpu_ratios, "");
    std::printf("  server system calls of one mirror: %s with B: and C: empty, %s full\n", empty_calls.c_str(),
                full_calls.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    bool own_work = settings.work.empty();
    if (own_work) {
        char pattern[] = "/tmp/directory-bench.XXXXXX";
        if (!::mkdtemp(pattern))
            return 1;
        settings.work = pattern;
    }
    if (settings.mirror) {
        int status = run_mirror_bench(settings);
        if (own_work)
            fs::remove_all(settings.work);
        return status;
    }
    std::vector<std::string> directories;
    for (const char* name : {"a", "b", "c"}) {
        if (directories.size() == settings.drives)
            break;
        std::string directory = settings.work + "/" + name;
        if (!fs::exists(directory))
            make_directory(directory, settings.files);
        directories.push_back(directory);
    }
    // A file of a few blocks to read, among the first names of A:.
    {
        std::ofstream data(directories[0] + "/F0000000.DAT", std::ios::binary);
        data << std::string(4096, 'k');
    }

    // Several starts, of which the median counts; the last server stays.
    std::unique_ptr<Server> started;
    std::vector<double> startups;
    for (unsigned start = 0; start < settings.starts; ++start) {
        started.reset();
        started = std::make_unique<Server>();
        if (!started->start(settings, directories)) {
            std::fprintf(stderr, "directory_bench: cannot start %s\n", settings.kob.c_str());
            return 1;
        }
        // The first request waits in the line until the server serves.
        Answer<uint32_t> first = free_space(started->line, 0);
        startups.push_back(microseconds(Clock::now() - started->started) / 1000);
        if (!first.ok()) {
            std::fprintf(stderr, "directory_bench: no answer: %s\n%s", client_error_text(first.error),
                         read_text(settings.work + "/server.log").c_str());
            return 1;
        }
    }
    Server& server = *started;
    double startup_ms = median(startups);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long idle_rss = status_kb(server.pid, "VmRSS");

    const PackedName name = pack_name("F0000200.DAT");
    std::vector<double> baseline, opens, closes;
    for (unsigned round = 0; round < settings.rounds; ++round) {
        baseline.push_back(timed([&] { return free_space(server.line, 0).ok(); }));
        opens.push_back(timed([&] { return open_file(server.line, 1, 0, OpenMode::read, name).ok(); }));
        closes.push_back(timed([&] { return close_file(server.line, 1).ok(); }));
    }
    bool failed = std::any_of(opens.begin(), opens.end(), [](double us) { return us < 0; }) ||
                  std::any_of(closes.begin(), closes.end(), [](double us) { return us < 0; });
    size_t listed = 0;
    for (uint8_t drive = 0; drive < 3; ++drive) {
        Answer<std::vector<Found>> entries = list_entries(server.line, drive, pack_name("????????.???"));
        listed += entries.value.size();
        change_dir(server.line, drive, "");
    }
    Reply opened = open_file(server.line, 2, 0, OpenMode::read, pack_name("F0000000.DAT"));
    Answer<ReadData> data = read_file(server.line, 2, 4096);
    close_file(server.line, 2);
    // Files written and deleted: each close rebuilds a directory that has
    // just changed, which is read anew every time.
    // The close after a write is the re-read of A: that a host change
    // costs (timed, less the base).
    bool written = true;
    std::vector<double> rereads;
    for (int file = 0; file < 5; ++file) {
        const PackedName made = pack_name("BENCH.TMP");
        written = written && create_file(server.line, 3, 0, 0x20, made).ok() &&
                  write_file(server.line, 3, Bytes(1000, 'w')).ok();
        double reread = timed([&] { return close_file(server.line, 3).ok(); });
        rereads.push_back(reread);
        written = written && reread >= 0 && delete_entry(server.line, 0, made).ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long used_rss = status_kb(server.pid, "VmRSS");
    long peak_rss = status_kb(server.pid, "VmHWM");

    std::string syscalls;
    if (settings.syscalls) {
        syscalls = count_syscalls(server.pid, settings.work, [&] {
            for (int i = 0; i < 10; ++i) {
                open_file(server.line, 1, 0, OpenMode::read, name);
                close_file(server.line, 1);
            }
        });
    }
    server.stop();

    double base = median(baseline);
    std::printf("directory_bench: %u drive%s x %u host files, %u starts, %u rounds\n", settings.drives,
                settings.drives == 1 ? "" : "s", settings.files, settings.starts, settings.rounds);
    std::printf("  start-up to the first answer   %9.1f ms\n", startup_ms);
    std::printf("  free space round trip (base)   %9.3f ms\n", base / 1000);
    std::printf("  open, less the base            %9.3f ms\n", (median(opens) - base) / 1000);
    std::printf("  close (3 rebuilds), less base  %9.3f ms\n", (median(closes) - base) / 1000);
    double reread = median(rereads) - base;
    std::printf("  close after a write, less base %9.3f ms (%.2f us per entry of A:)\n", reread / 1000,
                reread / settings.files);
    std::printf("  RSS idle after start           %9.1f MB\n", idle_rss / 1024.0);
    std::printf("  RSS after use                  %9.1f MB (peak %.1f MB)\n", used_rss / 1024.0, peak_rss / 1024.0);
    std::printf("  entries listed on A:, B:, C:   %9zu\n", listed);
    if (failed || !opened.ok() || !data.ok() || data.value.data.size() != 4096 || !written)
        std::printf("  FAILED: a request was refused\n");
    if (!syscalls.empty())
        std::printf("system calls of 10 opens and closes (strace -c):\n%s", syscalls.c_str());
    if (own_work)
        fs::remove_all(settings.work);
    return failed ? 1 : 0;
}

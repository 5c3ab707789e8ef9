/*
 * Plays one seeded session of requests against the server and judges each answer against the
 * model. run_session builds the directory tree, model and server, checks what the command line
 * printed, then hands the thread to request_loop, with a Client registered as idle waker. From
 * inside the idle waits the Client judges the request in hand, asks the RequestSource for the next
 * and sends it, until it presses the quit key. The Client writes into the SessionResult, and the
 * in-flight flag it leaves behind tells run_session whether a last request still has to be judged.
 */
#include "model/session.h"

#include "model/host_tree.h"
#include "model/seeded_random.h"

#include "platform/host/idle_wait.h"
#include "files/command_table.h"
#include "protocol/request_loop.h"
#include "support/in_process_server.h"
#include "support/key_pipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

namespace model {

namespace {
constexpr uint8_t escape_key = 0x1B;
constexpr uint8_t quit_key = 'q';
// Waits in a row with nothing on its way before a request counts as over.
constexpr int quiet_waits = 2;

std::string reply_difference(const Exchange& exchange, const Bytes& received)
{
    bool same = received.size() == exchange.reply.size();
    for (size_t i = 0; same && i < received.size(); ++i)
        same = exchange.any_byte[i] || received[i] == exchange.reply[i];
    if (same)
        return "";
    std::string expected;
    for (size_t i = 0; i < exchange.reply.size(); ++i) {
        // Two hex digits, a space and the terminator fill the four characters exactly.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", exchange.reply[i]);
        expected += exchange.any_byte[i] ? "?? " : byte;
    }
    // Drops the space after the last byte; an empty reply has none, and pop_back on an empty
    // string is undefined.
    if (!expected.empty())
        expected.pop_back();
    return "the reply: expected [" + expected + "]\n           received " + hex(received) + "\n";
}

// Empty when both are equal, so a caller can join this to reply_difference and test the sum once.
std::string console_difference(const std::string& expected, const std::string& printed)
{
    if (expected == printed)
        return "";
    return "the console: expected " + printable(expected) + "\n             printed  " + printable(printed) + "\n";
}

// Appends a byte to the first file of drive A's root on the host, as a
// process other than the server might.
void change_a_file_behind_the_server(const SessionDirectory& directory)
{
    std::string root = directory.drive_roots()[0];
    // readdir gives no fixed order. The sorted set makes the first name the same on every run,
    // which keeps a seed repeatable.
    std::set<std::string> names;
    if (DIR* stream = ::opendir(root.c_str())) {
        while (const dirent* entry = ::readdir(stream)) {
            struct stat status {};
            std::string name = entry->d_name;
            // lstat does not follow links, so symbolic links are left out along with directories,
            // "." and "..".
            if (::lstat((root + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
                names.insert(name);
        }
        ::closedir(stream);
    }
    if (names.empty())
        return;
    int fd = ::open((root + "/" + *names.begin()).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!::write(fd, "X", 1);
    ::close(fd);
}

// The client, called in every idle wait of the server.
class Client final : public IdleWaker {
public:
    Client(FileModel& model, const SessionDirectory& directory, test_support::InProcessServer& server, KeyPipe& keys,
           RequestSource& source, SessionResult& result)
        : model_(model), directory_(directory), server_(server), line_(server.line()), keys_(keys), source_(source),
          console_(server.console()), result_(result)
    {
    }

    // Counts quiet waits in a row and calls step() on the second. With quiet_waits at 2, the first
    // quiet wait raises quiet_ to 1 and returns, the next raises it to 2 and steps; a byte that
    // arrives or is still under way sets it back to 0.
    int before_wait(std::vector<pollfd>&) override
    {
        // After the quit key the line is no longer drained here; what the server still sends is
        // left for run_session to pull.
        if (finished_)
            return 0;
        Bytes arrived = line_.pull();
        received_.insert(received_.end(), arrived.begin(), arrived.end());
        result_.bytes_received += arrived.size();
        if (server_.on_its_way() || !arrived.empty()) {
            quiet_ = 0;
            return 0;
        }
        if (++quiet_ < quiet_waits)
            return 0;
        // Reset before the step, so the request it sends gets its own full count of quiet waits.
        quiet_ = 0;
        step();
        return 0;
    }
    void after_wait(const pollfd*, size_t) override {}

    bool in_flight() const { return in_flight_; }
    const Exchange& exchange() const { return exchange_; }
    // Moves the bytes out, so it is meant to be called once, after the loop has returned.
    Bytes take_received() { return std::move(received_); }

private:
    // Judges the request in hand, then fetches and sends the next one. On the first call nothing
    // is in flight, so it goes straight to fetching.
    void step()
    {
        // in_flight_ stays true on this path; run_session reads it to know that this request has
        // not been judged yet.
        if (in_flight_ && exchange_.quit_when_waiting) {
            finish(); // the request is checked once the loop has returned
            return;
        }
        if (in_flight_) {
            in_flight_ = false;
            std::string difference = reply_difference(exchange_, received_) + console_difference(exchange_.console, console_);
            if (difference.empty()) {
                // The disk is compared only once reply and console agree, and after the rebuild,
                // so that the comparison sees the model as it stands after this request.
                model_.rebuild(exchange_.rebuild);
                difference = disk_differences(model_, directory_);
                if (!difference.empty())
                    difference = "the disk:\n" + difference;
            }
            if (!difference.empty()) {
                result_.failed = true;
                result_.difference = difference;
                finish();
                return;
            }
            if (trace_)
                std::printf("%4zu %s\n     -> %s %s\n", result_.requests.size(), describe(result_.requests.back()).c_str(),
                            hex(received_).c_str(), printable(console_).c_str());
            // Both buffers start empty for each request, otherwise the next one would be charged
            // with this one's output.
            received_.clear();
            console_.clear();
        }
        std::optional<Request> request = source_.next(model_);
        if (!request) {
            finish();
            return;
        }
        // Recorded before it is played, so after a failure the last entry is the request that
        // showed it.
        result_.requests.push_back(*request);
        exchange_ = play(*request);
        KindCount& count = result_.counts[static_cast<size_t>(request->kind)];
        ++count.played;
        // Counts what the model predicts, before the server has answered.
        count.refused += exchange_.failed ? 1 : 0;
        result_.bytes_sent += exchange_.send.size();
        in_flight_ = true;
        // Key and bytes are both in place before this wait returns; on a single thread the server
        // cannot run between the two.
        if (exchange_.key)
            keys_.press(*exchange_.key);
        if (!exchange_.send.empty())
            line_.push(exchange_.send);
    }

    // Two kinds bypass the model. Their exchange holds no reply and no console text, so anything
    // the server sends or prints in response counts as a difference.
    Exchange play(const Request& request)
    {
        if (request.kind == RequestKind::unannounced_key) {
            Exchange exchange;
            exchange.key = escape_key;
            return exchange;
        }
        if (request.kind == RequestKind::host_change) {
            change_a_file_behind_the_server(directory_);
            return {};
        }
        return model_.apply(request);
    }

    void finish()
    {
        finished_ = true;
        keys_.press(quit_key);
    }

    FileModel& model_;
    const SessionDirectory& directory_;
    test_support::InProcessServer& server_;
    MemoryLinePair& line_;
    KeyPipe& keys_;
    RequestSource& source_;
    std::string& console_;
    SessionResult& result_;

    Exchange exchange_;
    Bytes received_;
    bool in_flight_ = false;
    bool finished_ = false;
    // KOB_MODEL_TRACE=1: every request, its reply and its console text on standard output.
    bool trace_ = std::getenv("KOB_MODEL_TRACE") && std::string(std::getenv("KOB_MODEL_TRACE")) == "1";
    int quiet_ = 0;
};

} // namespace

// The final request comes from last(). A count of 3 gives next, next, last, then none; a count of
// 1 gives last alone.
std::optional<Request> GeneratedRequests::next(const FileModel& model)
{
    if (left_ == 0)
        return std::nullopt;
    --left_;
    return left_ == 0 ? generator_.last(model) : generator_.next(model);
}

std::optional<Request> FixedRequests::next(const FileModel&)
{
    if (next_ >= requests_.size())
        return std::nullopt;
    return requests_[next_++];
}

// The same seed gives the same settings. Each draw advances the generator, so adding, removing or
// reordering draws changes what existing seeds select.
SessionSettings settings_for_seed(uint64_t seed)
{
    // The changed seed keeps this stream apart from that of a RequestGenerator given the same
    // number, which would otherwise start with the same values.
    SeededRandom random(seed ^ 0xC0FFEEull);
    SessionSettings settings;
    static const std::vector<uint8_t> attributes = {0x37, 0x23, 0x31, 0x3F, 0x13};
    static const std::vector<int16_t> limits = {4, 9, 1};
    // The option is given in about 40 runs of 100; otherwise the model keeps its default and the
    // command line says nothing. The model and the option text are set together and must agree.
    if (!random.chance(60)) {
        settings.model.find_attribute = random.pick(attributes);
        char option[8];
        std::snprintf(option, sizeof option, "-A%X", settings.model.find_attribute);
        settings.options.push_back(option);
    }
    if (!random.chance(70)) {
        settings.model.max_files = random.pick(limits);
        settings.options.push_back("-F" + std::to_string(settings.model.max_files));
    }
    if (random.chance(30)) {
        settings.model.marks_off = true;
        settings.options.push_back("-M");
    }
    // The repeated entry is a weight: three picks in four give the root.
    static const std::vector<std::string> a_directories = {"A:\\", "A:\\", "A:\\", "A:\\SUB"};
    static const std::vector<std::string> b_directories = {"B:\\", "B:\\SUB", "B:"};
    static const std::vector<std::string> c_directories = {"C:\\", "C:\\DIR2", "A:\\SUB", "C:\\NOSUCH"};
    // A braced list is evaluated left to right, so the three draws happen in a fixed order.
    settings.directories = {random.pick(a_directories), random.pick(b_directories), random.pick(c_directories)};
    return settings;
}

SessionResult run_session(uint64_t seed, RequestSource& source)
{
    SessionResult result;
    // For failures before the server is up: marks the result and returns a copy for the caller to
    // hand back.
    auto setup_failed = [&result](const std::string& why) {
        result.failed = true;
        result.difference = "the session could not start: " + why;
        return result;
    };
    // Dates are compared in one zone, the one the server converts in too,
    // and new files get the write permission that the model expects.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ::umask(022);

    SessionSettings settings = settings_for_seed(seed);
    SessionDirectory directory;
    if (!directory.made())
        return setup_failed("no temporary directory");
    if (!keeps_extended_attributes(directory.base()))
        return setup_failed("the temporary directory keeps no user extended attributes (set TMPDIR elsewhere)");
    FileModel model(directory.drive_roots(), settings.model);
    if (std::string problems = make_starting_trees(model, directory, seed); !problems.empty())
        return setup_failed(problems);
    // Declared before the server, so it is destroyed after it and the keyboard descriptor outlives
    // its reader.
    KeyPipe keys;
    if (!keys.usable())
        return setup_failed("no pipe for the keyboard");

    VirtualDosSettings dos_settings;
    std::array<std::string, FileModel::drive_count> roots = directory.drive_roots();
    dos_settings.mounts = {{'A', roots[0]}, {'B', roots[1]}, {'C', roots[2]}}; // C: too, so the host's root is out of reach
    dos_settings.input_fd = keys.keyboard();
    test_support::InProcessServer server(dos_settings);
    if (!server.dos_started())
        return setup_failed(server.failure());
    std::string& console = server.console();
    MemoryLinePair& line = server.line();

    if (server.failure().empty()) {
        std::vector<std::string> arguments = {"kob"};
        arguments.insert(arguments.end(), settings.options.begin(), settings.options.end());
        arguments.insert(arguments.end(), settings.directories.begin(), settings.directories.end());
        server.parse_command_line(arguments);

        // The echo expected for each option: "-A37" gives " Find attribute = 37", while "-M" adds
        // no line. The text from model.start follows the options.
        std::string expected_console;
        for (const std::string& option : settings.options) {
            if (option[1] == 'A')
                expected_console += " Find attribute = " + option.substr(2) + "\n";
            else if (option[1] == 'F')
                expected_console += " Max File = " + option.substr(2) + "\n";
        }
        expected_console += model.start(settings.directories);
        if (std::string difference = console_difference(expected_console, console); !difference.empty()) {
            result.failed = true;
            result.difference = "the command line: " + difference;
        } else {
            // Clears the start-up text, so that it is not charged to the first request.
            console.clear();
            Client client(model, directory, server, keys, source, result);
            idle_add_waker(&client);
            request_loop(file_serving());
            // The client lives on this block's stack, so it has to be unregistered before the
            // block ends.
            idle_remove_waker(&client);
            // A host line hands over what is still queued when it closes;
            // the in-memory one is flushed here in its place.
            line.machine_end().flush();
            // The client's bytes come first, then what is left on the line, which keeps them in
            // the order sent.
            Bytes after = client.take_received();
            for (Bytes more = line.pull(); !more.empty(); more = line.pull())
                after.insert(after.end(), more.begin(), more.end());
            if (!result.failed && client.in_flight() && client.exchange().quit_when_waiting) {
                // Quit in the middle of the last request: it ends with the
                // error byte, and the loop returns without another head.
                result.difference = reply_difference(client.exchange(), after) +
                                    console_difference(client.exchange().console, console);
                if (std::getenv("KOB_MODEL_TRACE") && std::string(std::getenv("KOB_MODEL_TRACE")) == "1")
                    std::printf("%4zu %s\n     -> %s %s\n", result.requests.size(), describe(result.requests.back()).c_str(),
                                hex(after).c_str(), printable(console).c_str());
                if (result.difference.empty()) {
                    model.rebuild(client.exchange().rebuild);
                    if (std::string disk = disk_differences(model, directory); !disk.empty())
                        result.difference = "the disk:\n" + disk;
                }
                result.failed = !result.difference.empty();
            } else if (!result.failed && client.in_flight()) {
                result.failed = true;
                result.difference = "the server ended its request loop by itself\n";
            } else if (!result.failed && (!after.empty() || console != "@")) {
                // The quit key ends the wait for a request: both bytes of the
                // head read as FFh, which is no request.
                result.failed = true;
                result.difference = "after the last request: sent " + hex(after) + ", printed " + printable(console) + "\n";
            }
        }
    } else {
        result.failed = true;
        result.difference = server.failure();
    }
    return result;
}

} // namespace model

/*
 * Reads a loader file into the bytes BASIC expects and feeds such bytes to a line at a set pace.
 * loader_read loads the file and passes it through loader_bytes; a LoaderSender owns the bytes it
 * is given and sends at most one per step(). The caller alternates step() with the idle wait,
 * where before_wait() tells how long to sleep. position_ and next_due_ carry the state from one
 * step to the next, and finished_ stops both sides.
 */
#include "platform/host/loader_sender.h"

#include "platform/host/line_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t line_feed = 0x0A;
constexpr auto progress_interval = std::chrono::milliseconds(200);
} // namespace

std::vector<uint8_t> loader_bytes(const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() + text.size() / 16 + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the source text, not in the output: 41 0A 42 becomes 41 0D 0A 42, while 41
        // 0D 0A 42 stays as it is.
        if (text[i] == line_feed && (i == 0 || text[i - 1] != carriage_return))
            bytes.push_back(carriage_return); // BASIC ends a line at CR
        bytes.push_back(text[i]);
    }
    // Even an empty file yields this one byte, so step() has something to send.
    if (bytes.empty() || bytes.back() != loader_end_of_file)
        bytes.push_back(loader_end_of_file); // what ends LOAD "COM:"
    return bytes;
}

bool loader_read(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type is checked
    // afterwards, on the descriptor itself.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = S_ISDIR(status.st_mode) ? "it is a directory" : "it is no regular file";
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> text;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (count == 0)
            break;
        text.insert(text.end(), buffer, buffer + count);
    }
    ::close(fd);
    bytes = loader_bytes(text);
    return true;
}

LoaderSender::LoaderSender(LineEnd& line, std::vector<uint8_t> bytes, int pace_ms, std::string name, std::string line_name)
    : line_(line)
    , bytes_(std::move(bytes))
    , pace_(pace_ms)
    , name_(std::move(name))
    , line_name_(std::move(line_name))
    , progress_on_terminal_(::isatty(STDERR_FILENO) == 1)
{
    idle_add_waker(this);
}

// The registration made with this pointer must end before the object does.
LoaderSender::~LoaderSender() { idle_remove_waker(this); }

void LoaderSender::step()
{
    if (finished_)
        return;
    if (!line_.far_end_present()) {
        // Before the first byte a missing far end is only waited for; after it, the receiver holds
        // a part that a new client could not continue.
        if (position_ > 0) {
            abandon("the line went away");
            return;
        }
        if (!said_waiting_)
            line_event("%s: waiting for the far end to send %s", line_name_.c_str(), name_.c_str());
        said_waiting_ = true;
        return;
    }
    if (!said_start_) {
        line_event("sending %s to %s: %zu bytes, one every %lld ms", name_.c_str(), line_name_.c_str(), bytes_.size(),
                   static_cast<long long>(pace_.count()));
        said_start_ = true;
        started_ = Clock::now();
        next_due_ = started_;
    }
    if (Clock::now() < next_due_)
        return;
    if (line_.output_pending()) {
        line_.flush(); // the last byte waits for the host (flow control holds it)
        return;
    }
    if (line_.write(&bytes_[position_], 1) != 1)
        return; // the host takes nothing now: the wait wakes when it does
    line_.flush();
    ++position_;
    // Counted from now, not from the old due time: a byte due at 8 ms but sent at 11 ms puts the
    // next at 19, not 16.
    next_due_ = Clock::now() + pace_;
    show_progress(position_ == bytes_.size());
    if (position_ == bytes_.size())
        finish();
}

void LoaderSender::abandon(const char* why)
{
    if (finished_)
        return;
    show_progress(true);
    finished_ = true;
    line_event("%s not sent whole: %s after %zu of %zu bytes", name_.c_str(), why, position_, bytes_.size());
}

void LoaderSender::finish()
{
    finished_ = true;
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    line_event("sent %s to %s: %zu bytes in %.1f s", name_.c_str(), line_name_.c_str(), bytes_.size(), seconds);
}

void LoaderSender::show_progress(bool last)
{
    if (!progress_on_terminal_)
        return;
    Clock::time_point now = Clock::now();
    // At the default pace of 8 ms this redraws about every 25th byte.
    if (!last && now - progress_shown_ < progress_interval)
        return;
    progress_shown_ = now;
    std::fprintf(stderr, "\rkob: sending %s: %zu of %zu bytes%s", name_.c_str(), position_, bytes_.size(), last ? "\n" : "");
}

int LoaderSender::before_wait(std::vector<pollfd>&)
{
    // Woken by the line (a client, room for output) or when the next byte is due.
    if (finished_ || !said_start_ || line_.output_pending())
        return -1;
    // Rounded up, since 0.3 ms cut to 0 would make the wait return at once, over and over, until
    // the byte is due.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(next_due_ - Clock::now()).count();
    return remaining > 0 ? static_cast<int>(remaining) : 0;
}

void LoaderSender::after_wait(const pollfd*, size_t) {}

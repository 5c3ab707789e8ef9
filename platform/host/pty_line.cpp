#include "platform/host/pty_line.h"

#include "platform/host/device_claim.h"
#include "platform/host/line_events.h"
#include "platform/host/os_lines.h"
#include "platform/host/os_open_watch.h"
#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// What the master can hold for a client that closed: its own buffer and the
// kernel's pending ones, with room to spare.
constexpr size_t held_limit = 128 * 1024;

// A master of a new pseudo-terminal, its slave granted and unlocked.
Failure make_master(UniqueFd& master)
{
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {-errno, "posix_openpt"};
    master.reset(fd);
    if (::grantpt(master.get()) < 0)
        return {-errno, "grantpt"};
    if (::unlockpt(master.get()) < 0)
        return {-errno, "unlockpt"};
    return {};
}
} // namespace

std::unique_ptr<PtyLine> PtyLine::open(Failure& failure, const std::string& link)
{
    std::unique_ptr<PtyLine> line(new PtyLine);
    failure = make_master(line->master_);
    if (failure.failed())
        return nullptr;
    if (int error = pseudo_terminal_slave_path(line->master_.get(), line->path_); error != 0) {
        failure = {error, "ptsname"};
        return nullptr;
    }
    const char* name = line->path_.c_str();
    failure = line->open_slave();
    if (failure.failed())
        return nullptr;
    // After the line end's own open, so that only others' are seen.
    int watch = watch_opens(name);
    if (watch >= 0)
        line->watch_.reset(watch);
    else
        line_event("%s: clients cannot be told apart here (%s)", name,
                   watch == -ENOTSUP ? "this host cannot watch a path's opens" : std::strerror(-watch));
    if (!link.empty()) {
        line->link_ = PtyLink::make(link, name, failure);
        if (!line->link_)
            return nullptr;
        line_event("made pseudo-terminal %s, linked as %s", name, link.c_str());
        return line;
    }
    line_event("made pseudo-terminal %s", name);
    return line;
}

PtyLine::~PtyLine()
{
    link_.reset(); // no new client finds the line while it closes
    flush();
    let_the_client_read_the_last_answer();
    watch_.reset();
    slave_.reset();
    master_.reset();
}

// The kernel throws away what the slave has not read yet once the master
// closes, so a client would lose the server's last answer (the error byte
// of a request the server quit in) and see only a line that went away. A
// client that holds the slave is given a moment to read it first.
void PtyLine::let_the_client_read_the_last_answer() const
{
    constexpr int patience_ms = 500;
    constexpr int step_ms = 5;
    // The kernel hands what the master wrote on to the slave a moment later
    // (through a worker), so an empty slave counts only once it has been
    // seen empty for a few steps in a row.
    constexpr int empty_steps_wanted = 4;
    if (!slave_.valid() || holders_ == 0)
        return;
    int empty_steps = 0;
    for (int waited = 0; waited < patience_ms && empty_steps < empty_steps_wanted; waited += step_ms) {
        ::usleep(step_ms * 1000);
        int unread = 0;
        if (::ioctl(slave_.get(), FIONREAD, &unread) < 0)
            return;
        empty_steps = unread == 0 ? empty_steps + 1 : 0;
    }
}

// The line end's own close of the slave, counted out of the watch's events.
void PtyLine::close_slave()
{
    if (slave_.valid() && watch_.valid())
        ++own_closes_;
    slave_.reset();
}

Failure PtyLine::open_slave()
{
    close_slave();
    int opened = open_line_descriptor(path_.c_str());
    if (opened < 0)
        return {opened, "open slave"};
    if (watch_.valid())
        ++own_opens_;
    slave_.reset(opened);
    // The lock a device gets, so that a second kob given this slave as its
    // line is refused; no TIOCEXCL, which would keep the clients out.
    if (int error = lock_device(slave_.get()); error != 0) {
        close_slave();
        return claim_failure(error);
    }
    // No handshake lines on a pseudo-terminal: no hardware flow control.
    if (Failure raw = tty_make_raw(slave_.get(), FlowControl::none); raw.failed()) {
        close_slave();
        return raw;
    }
    if (frame_set_)
        static_cast<void>(tty_apply_frame(slave_.get(), frame_)); // a pseudo-terminal keeps only part of a frame
    return {};
}

void PtyLine::fetch_client_events()
{
    if (!watch_.valid())
        return;
    read_watched_opens(watch_.get(), events_);
}

void PtyLine::follow_clients()
{
    fetch_client_events();
    while (!events_.empty()) {
        uint32_t mask = events_.front();
        events_.pop_front();
        if (mask & watched_write)
            unread_write_ = true; // a client wrote: its bytes may still be in the master
        if (mask & watched_open) {
            if (own_opens_ > 0) {
                --own_opens_;
            } else if (++holders_ == 1) {
                line_event("client opened %s", path_.c_str());
            }
        }
        if (mask & watched_close) {
            if (own_closes_ > 0) {
                --own_closes_;
            } else if (holders_ > 0 && --holders_ == 0) {
                client_left();
            }
        }
    }
}

void PtyLine::client_left()
{
    line_event("client closed %s", path_.c_str());
    if (ending_) {
        // It came and went while the server still finished the one before:
        // nothing it sent is told apart from what the next one sends.
        std::vector<uint8_t> dropped;
        drain_input(master_.get(), dropped, held_limit, ZeroRead::nothing_waiting);
        if (!dropped.empty())
            line_event("%s: %zu bytes of a client that closed before it was served dropped", path_.c_str(), dropped.size());
        return;
    }
    // Whether the client wrote since the master was last found empty: only
    // then can bytes of its own be left (its write came before its close).
    bool its_bytes_left = unread_write_;
    // A read that finds nothing waits for the kernel's pending buffers, so
    // this takes every byte the client wrote before it closed.
    std::vector<uint8_t> rest;
    drain_input(master_.get(), rest, held_limit, ZeroRead::nothing_waiting);
    unread_write_ = false;
    fetch_client_events();
    bool another_opened = own_opens_ == 0 && std::any_of(events_.begin(), events_.end(), [](uint32_t mask) { return mask & watched_open; });
    if (another_opened && !rest.empty()) {
        if (its_bytes_left) {
            // The next client may have written among them: none is handed over.
            line_event("%s: %zu bytes dropped: a client opened it before the last one's were read", path_.c_str(), rest.size());
        } else {
            next_client_bytes_ = std::move(rest); // all the next one's: they wait for it
        }
        rest.clear();
    }
    held_.insert(held_.end(), rest.begin(), rest.end());
    ending_ = true;
}

size_t PtyLine::read(uint8_t* buffer, size_t capacity)
{
    if (!held_.empty()) {
        size_t count = std::min(capacity, held_.size());
        std::copy_n(held_.begin(), count, buffer);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }
    if (ending_)
        return 0; // the next client's bytes wait until the server has taken the end
    if (!next_client_bytes_.empty()) {
        held_.swap(next_client_bytes_);
        return read(buffer, capacity);
    }
    // Read on until the master is found empty (which also waits for the
    // kernel's pending buffers), so that a client that closes right after
    // its last answer is known to have left nothing behind. The held slave
    // keeps the master from ever ending: any failure is noticed by poll as
    // a hang-up.
    size_t count = 0;
    while (count < capacity) {
        IoResult result = read_some(master_.get(), buffer + count, capacity - count, ZeroRead::nothing_waiting);
        count += result.count;
        if (result.outcome == IoOutcome::blocked)
            unread_write_ = false;
        if (result.outcome != IoOutcome::moved)
            break;
    }
    return count;
}

size_t PtyLine::write(const uint8_t* data, size_t count)
{
    if (ending_)
        return count; // answers for the client that closed: dropped
    // Fewer than `count` when the slave's input is full: no client reads it.
    return output_.queue_flushing(data, count, [this] { flush(); }, [] { return true; });
}

void PtyLine::flush()
{
    if (output_.pending() && output_.flush_to(master_.get(), WriteCall::file) == IoOutcome::ended)
        output_.discard(); // not while the slave is held; drop rather than spin
}

bool PtyLine::output_pending() const { return output_.pending(); }

void PtyLine::set_frame(const LineFrame& new_frame)
{
    frame_ = new_frame;
    frame_set_ = true;
    if (!slave_.valid())
        return;
    static_cast<void>(tty_apply_frame(slave_.get(), frame_)); // eight bits without parity whatever is asked
}

void PtyLine::set_modem_control(ModemControl) {} // a pseudo-terminal has no modem lines

ModemStatus PtyLine::modem_status() { return {}; }

void PtyLine::set_break(bool) {} // nor a break

void PtyLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (!hung_up_) {
        // Once a client has closed, the next one's bytes wait until the
        // server has taken the end.
        short events_wanted = ending_ || gather_.sleeping() ? 0 : POLLIN;
        if (output_.pending())
            events_wanted |= POLLOUT;
        descriptors.push_back({master_.get(), events_wanted, 0});
    }
    if (watch_.valid())
        descriptors.push_back({watch_.get(), POLLIN, 0});
}

void PtyLine::after_poll(const pollfd* descriptors, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (watch_.valid() && descriptors[i].fd == watch_.get() && descriptors[i].revents != 0)
            follow_clients();
    }
    if (hung_up_) {
        if (RetryClock::now() < next_retry_)
            return;
        hung_up_ = open_slave().failed(); // tried again at the next retry
        if (hung_up_)
            next_retry_ = retry_after(reopen_interval_ms);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd != master_.get())
            continue;
        if (descriptors[i].revents & (POLLHUP | POLLERR)) {
            // The held slave was hung up from outside: open it again, which
            // ends the master's hang-up, so poll does not report it forever.
            line_event("%s hung up", path_.c_str());
            hung_up_ = open_slave().failed(); // tried again at the next retry
            if (hung_up_)
                next_retry_ = retry_after(reopen_interval_ms);
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

int PtyLine::retry_timeout_ms() const
{
    if (!hung_up_)
        return gather_.timeout_ms();
    return milliseconds_until(next_retry_, reopen_interval_ms);
}

void PtyLine::set_input_threshold(size_t bytes)
{
    gather_.plan(bytes, terminal_bytes_waiting(master_.get()), frame_set_ ? frame_.bits_per_second : 0);
}

void PtyLine::take_client_end()
{
    if (client_end() == ClientEnd::none)
        return;
    ending_ = false;
}

#include "platform/host/pty_line.h"

#include "platform/host/line_events.h"
#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr uint32_t close_events = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// What the master can hold for a client that closed: its own buffer and the
// kernel's pending ones, with room to spare.
constexpr size_t held_limit = 128 * 1024;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
} // namespace

std::unique_ptr<PtyLine> PtyLine::open(std::string& reason)
{
    std::unique_ptr<PtyLine> line(new PtyLine);
    line->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->master < 0) {
        reason = errno_text("posix_openpt");
        return nullptr;
    }
    if (::grantpt(line->master) < 0) {
        reason = errno_text("grantpt");
        return nullptr;
    }
    if (::unlockpt(line->master) < 0) {
        reason = errno_text("unlockpt");
        return nullptr;
    }
    char name[128];
    int error = ::ptsname_r(line->master, name, sizeof name);
    if (error != 0) {
        errno = error;
        reason = errno_text("ptsname");
        return nullptr;
    }
    line->path = name;
    if (!line->open_slave(reason))
        return nullptr;
    // After the line end's own open, so that only others' are seen.
    line->watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line->watch >= 0 && ::inotify_add_watch(line->watch, name, IN_OPEN | IN_MODIFY | close_events) < 0)
        close_descriptor(line->watch);
    if (line->watch < 0)
        line_event("%s: clients cannot be told apart here (%s)", name, std::strerror(errno));
    line_event("made pseudo-terminal %s", name);
    return line;
}

PtyLine::~PtyLine()
{
    flush();
    close_descriptor(watch);
    close_descriptor(slave);
    close_descriptor(master);
}

bool PtyLine::open_slave(std::string& reason)
{
    if (slave >= 0 && watch >= 0)
        ++own_closes;
    close_descriptor(slave);
    int opened = open_line_descriptor(path.c_str());
    if (opened < 0) {
        reason = errno_text("open slave");
        return false;
    }
    if (watch >= 0)
        ++own_opens;
    slave = opened;
    // No handshake lines on a pseudo-terminal: no hardware flow control.
    if (!tty_make_raw(slave, FlowControl::none, reason)) {
        if (watch >= 0)
            ++own_closes;
        close_descriptor(slave);
        return false;
    }
    if (frame_set) {
        std::string ignored; // a pseudo-terminal keeps only part of a frame
        tty_apply_frame(slave, frame, ignored);
    }
    return true;
}

void PtyLine::fetch_client_events()
{
    if (watch < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.push_back(event->mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void PtyLine::follow_clients()
{
    fetch_client_events();
    while (!events.empty()) {
        uint32_t mask = events.front();
        events.pop_front();
        if (mask & IN_MODIFY)
            unread_write = true; // a client wrote: its bytes may still be in the master
        if (mask & IN_OPEN) {
            if (own_opens > 0) {
                --own_opens;
            } else if (++holders == 1) {
                line_event("client opened %s", path.c_str());
            }
        }
        if (mask & close_events) {
            if (own_closes > 0) {
                --own_closes;
            } else if (holders > 0 && --holders == 0) {
                client_left();
            }
        }
    }
}

void PtyLine::client_left()
{
    line_event("client closed %s", path.c_str());
    if (ending) {
        // It came and went while the server still finished the one before:
        // nothing it sent is told apart from what the next one sends.
        std::vector<uint8_t> dropped;
        drain_input(master, dropped, held_limit, ZeroRead::nothing_waiting);
        if (!dropped.empty())
            line_event("%s: %zu bytes of a client that closed before it was served dropped", path.c_str(), dropped.size());
        return;
    }
    // Whether the client wrote since the master was last found empty: only
    // then can bytes of its own be left (its write came before its close).
    bool its_bytes_left = unread_write;
    // A read that finds nothing waits for the kernel's pending buffers, so
    // this takes every byte the client wrote before it closed.
    std::vector<uint8_t> rest;
    drain_input(master, rest, held_limit, ZeroRead::nothing_waiting);
    unread_write = false;
    fetch_client_events();
    bool another_opened = own_opens == 0 && std::any_of(events.begin(), events.end(), [](uint32_t mask) { return mask & IN_OPEN; });
    if (another_opened && !rest.empty()) {
        if (its_bytes_left) {
            // The next client may have written among them: none is handed over.
            line_event("%s: %zu bytes dropped: a client opened it before the last one's were read", path.c_str(), rest.size());
        } else {
            next_client_bytes = std::move(rest); // all the next one's: they wait for it
        }
        rest.clear();
    }
    held.insert(held.end(), rest.begin(), rest.end());
    ending = true;
}

size_t PtyLine::read(uint8_t* buffer, size_t capacity)
{
    if (!held.empty()) {
        size_t count = std::min(capacity, held.size());
        std::copy_n(held.begin(), count, buffer);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }
    if (ending)
        return 0; // the next client's bytes wait until the server has taken the end
    if (!next_client_bytes.empty()) {
        held.swap(next_client_bytes);
        return read(buffer, capacity);
    }
    // Read on until the master is found empty (which also waits for the
    // kernel's pending buffers), so that a client that closes right after
    // its last answer is known to have left nothing behind. The held slave
    // keeps the master from ever ending: any failure is noticed by poll as
    // a hang-up.
    size_t count = 0;
    while (count < capacity) {
        IoResult result = read_some(master, buffer + count, capacity - count, ZeroRead::nothing_waiting);
        count += result.count;
        if (result.outcome == IoOutcome::blocked)
            unread_write = false;
        if (result.outcome != IoOutcome::moved)
            break;
    }
    return count;
}

size_t PtyLine::write(const uint8_t* data, size_t count)
{
    if (ending)
        return count; // answers for the client that closed: dropped
    // Fewer than `count` when the slave's input is full: no client reads it.
    return output.queue_flushing(data, count, [this] { flush(); }, [] { return true; });
}

void PtyLine::flush()
{
    if (output.pending() && output.flush_to(master, WriteCall::file) == IoOutcome::ended)
        output.discard(); // not while the slave is held; drop rather than spin
}

bool PtyLine::output_pending() const { return output.pending(); }

void PtyLine::set_frame(const LineFrame& new_frame)
{
    frame = new_frame;
    frame_set = true;
    if (slave < 0)
        return;
    std::string ignored; // eight bits without parity whatever is asked
    tty_apply_frame(slave, frame, ignored);
}

void PtyLine::set_modem_control(ModemControl) {} // a pseudo-terminal has no modem lines

ModemStatus PtyLine::modem_status() { return {}; }

void PtyLine::set_break(bool) {} // nor a break

void PtyLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (!hung_up) {
        // Once a client has closed, the next one's bytes wait until the
        // server has taken the end.
        short events_wanted = ending ? 0 : POLLIN;
        if (output.pending())
            events_wanted |= POLLOUT;
        descriptors.push_back({master, events_wanted, 0});
    }
    if (watch >= 0)
        descriptors.push_back({watch, POLLIN, 0});
}

void PtyLine::after_poll(const pollfd* descriptors, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd == watch && descriptors[i].revents != 0)
            follow_clients();
    }
    if (hung_up) {
        if (RetryClock::now() < next_retry)
            return;
        std::string reason;
        hung_up = !open_slave(reason);
        if (hung_up)
            next_retry = retry_after(reopen_interval_ms);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd != master)
            continue;
        if (descriptors[i].revents & (POLLHUP | POLLERR)) {
            // The held slave was hung up from outside: open it again, which
            // ends the master's hang-up, so poll does not report it forever.
            line_event("%s hung up", path.c_str());
            std::string reason;
            hung_up = !open_slave(reason);
            if (hung_up)
                next_retry = retry_after(reopen_interval_ms);
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

int PtyLine::retry_timeout_ms() const
{
    if (!hung_up)
        return -1;
    return milliseconds_until(next_retry, reopen_interval_ms);
}

void PtyLine::take_client_end()
{
    if (client_end() == ClientEnd::none)
        return;
    ending = false;
}

#include "platform/host/pty_line.h"

#include "platform/host/line_losses.h"

#include "platform/host/termios_setup.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace {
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
    return line;
}

PtyLine::~PtyLine()
{
    flush();
    close_descriptor(slave);
    close_descriptor(master);
}

bool PtyLine::open_slave(std::string& reason)
{
    close_descriptor(slave);
    int opened;
    do
        opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        reason = errno_text("open slave");
        return false;
    }
    slave = opened;
    // No handshake lines on a pseudo-terminal: no hardware flow control.
    if (!tty_make_raw(slave, FlowControl::none, reason)) {
        close_descriptor(slave);
        return false;
    }
    if (frame_set) {
        std::string ignored; // a pseudo-terminal keeps only part of a frame
        tty_apply_frame(slave, frame, ignored);
    }
    return true;
}

size_t PtyLine::read(uint8_t* buffer, size_t capacity)
{
    // The held slave keeps the master from ever ending: any failure is
    // noticed by poll as a hang-up.
    return read_some(master, buffer, capacity, ZeroRead::nothing_waiting).count;
}

size_t PtyLine::write(const uint8_t* data, size_t count)
{
    size_t taken = 0;
    while (taken < count) {
        taken += output.append(data + taken, count - taken);
        if (taken == count)
            break;
        flush();
        if (output.full())
            break; // the slave's input is full: no client reads it
    }
    return taken;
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
    if (hung_up)
        return;
    short events = POLLIN;
    if (output.pending())
        events |= POLLOUT;
    descriptors.push_back({master, events, 0});
}

void PtyLine::after_poll(const pollfd* descriptors, size_t count)
{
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
            count_line_loss();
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

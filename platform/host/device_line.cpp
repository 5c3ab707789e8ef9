#include "platform/host/device_line.h"

#include "platform/host/line_losses.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;
} // namespace

DeviceLine::DeviceLine(std::string path, FlowControl flow, int retry_interval_ms)
    : path(std::move(path))
    , flow(flow)
    , retry_interval_ms(retry_interval_ms)
{
}

std::unique_ptr<DeviceLine> DeviceLine::open(const std::string& path, FlowControl flow, std::string& reason, int retry_interval_ms)
{
    std::unique_ptr<DeviceLine> line(new DeviceLine(path, flow, retry_interval_ms));
    if (!line->open_device(reason))
        return nullptr;
    if (!tty_save(line->fd, line->original, reason) || !tty_make_raw(line->fd, flow, reason)) {
        close_descriptor(line->fd);
        return nullptr;
    }
    return line;
}

DeviceLine::~DeviceLine()
{
    if (fd < 0)
        return;
    flush();
    if (fd >= 0)
        tty_restore(fd, original);
    close_descriptor(fd);
}

bool DeviceLine::open_device(std::string& reason)
{
    // O_NONBLOCK: neither the open nor any read or write waits for carrier or data.
    int opened;
    do
        opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        reason = std::string("open: ") + std::strerror(errno);
        return false;
    }
    fd = opened;
    return true;
}

void DeviceLine::apply_settings()
{
    if (frame_set)
        tty_apply_frame(fd, frame, last_problem); // what it did not keep is in last_problem
    if (modem_set)
        tty_set_modem_control(fd, modem, flow);
    if (break_on)
        tty_set_break(fd, true);
}

void DeviceLine::go_away(const char* why)
{
    if (fd < 0)
        return;
    // The far end has gone: what waited for it is lost, as on a pulled
    // cable. (The kernel has already thrown away what the device received:
    // a hang-up flushes a terminal's input.)
    output.discard();
    close_descriptor(fd);
    count_line_loss();
    last_problem = why;
    next_retry = retry_after(retry_interval_ms);
}

size_t DeviceLine::read(uint8_t* buffer, size_t capacity)
{
    if (fd < 0)
        return 0;
    IoResult result = read_some(fd, buffer, capacity, ZeroRead::nothing_waiting);
    if (result.outcome == IoOutcome::ended)
        go_away("the device failed a read");
    return result.count;
}

size_t DeviceLine::write(const uint8_t* data, size_t count)
{
    size_t taken = 0;
    while (fd >= 0 && taken < count) {
        taken += output.append(data + taken, count - taken);
        if (taken == count)
            break;
        // The queue is full: hand it to the host, and stop if it takes nothing.
        flush();
        if (output.full())
            return taken;
    }
    return count; // a device that is gone drops what is sent
}

void DeviceLine::flush()
{
    if (fd < 0 || !output.pending())
        return;
    if (output.flush_to(fd, WriteCall::file) == IoOutcome::ended)
        go_away("the device failed a write");
}

bool DeviceLine::output_pending() const { return fd >= 0 && output.pending(); }

void DeviceLine::set_frame(const LineFrame& new_frame)
{
    frame = new_frame;
    frame_set = true;
    if (fd < 0)
        return;
    last_problem.clear();
    tty_apply_frame(fd, frame, last_problem);
}

void DeviceLine::set_modem_control(ModemControl lines)
{
    if (modem_set && lines == modem)
        return;
    modem = lines;
    modem_set = true;
    if (fd >= 0)
        tty_set_modem_control(fd, modem, flow);
}

ModemStatus DeviceLine::modem_status()
{
    if (fd < 0)
        return {false, false, false}; // a pulled cable carries no signal
    ModemStatus status;
    // A cable without handshake lines leaves the inputs floating: report
    // them up, as for a line end that has none.
    if (flow == FlowControl::rts_cts)
        tty_modem_status(fd, status);
    return status;
}

void DeviceLine::set_break(bool on)
{
    if (on == break_on)
        return;
    break_on = on;
    if (fd >= 0)
        tty_set_break(fd, on);
}

void DeviceLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (fd < 0)
        return; // gone: wait for the retry, not for the device
    short events = POLLIN;
    if (output.pending())
        events |= POLLOUT;
    descriptors.push_back({fd, events, 0});
}

void DeviceLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (fd < 0) {
        if (RetryClock::now() < next_retry)
            return;
        std::string reason;
        if (!open_device(reason) || !tty_make_raw(fd, flow, reason)) {
            close_descriptor(fd);
            last_problem = reason;
            next_retry = retry_after(retry_interval_ms);
            return;
        }
        last_problem.clear();
        apply_settings();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd != fd)
            continue;
        if (descriptors[i].revents & hang_up_events) {
            go_away("the device hung up");
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

int DeviceLine::retry_timeout_ms() const
{
    if (fd >= 0)
        return -1;
    return milliseconds_until(next_retry, retry_interval_ms);
}

#include "platform/host/device_line.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;

// "19200 bit/s 8E1", as terminal programs write a frame.
std::string frame_text(const LineFrame& frame)
{
    static constexpr char parity_letters[] = {'N', 'O', 'E'};
    static constexpr const char* stop_texts[] = {"1", "1.5", "2"};
    return std::to_string(frame.bits_per_second) + " bit/s " + std::to_string(frame.data_bits) +
           parity_letters[static_cast<size_t>(frame.parity)] + stop_texts[static_cast<size_t>(frame.stop_bits)];
}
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
    int opened = line->open_device(reason);
    if (opened < 0)
        return nullptr;
    if (!tty_save(opened, line->original, reason) || !identify_device(opened, path, line->identity, reason) ||
        !line->take_device(opened, reason)) {
        close_descriptor(opened);
        return nullptr;
    }
    line->fd = opened;
    line_event("opened %s", path.c_str());
    return line;
}

DeviceLine::~DeviceLine()
{
    close_descriptor(hung_up_pty);
    if (fd < 0)
        return;
    flush();
    release();
}

void DeviceLine::release()
{
    if (fd < 0)
        return;
    restore_latency(fd, latency);
    tty_restore(fd, original);
    release_device(fd);
    close_descriptor(fd);
}

int DeviceLine::open_device(std::string& reason)
{
    int opened = open_line_descriptor(path.c_str());
    if (opened < 0) {
        reason = errno == EBUSY ? std::string("in use: another program has it open alone")
                                : std::string("open: ") + std::strerror(errno);
    }
    return opened;
}

// Claims the device and puts it in raw mode with low latency.
bool DeviceLine::take_device(int opened, std::string& reason)
{
    if (!claim_device(opened, reason))
        return false;
    if (!tty_make_raw(opened, flow, reason)) {
        release_device(opened);
        return false;
    }
    latency = SerialLatency{};
    ask_low_latency(opened, latency);
    return true;
}

bool DeviceLine::reopen(std::string& reason)
{
    int opened = open_device(reason);
    if (opened < 0)
        return false;
    DeviceIdentity now;
    if (!identify_device(opened, path, now, reason)) {
        close_descriptor(opened);
        return false;
    }
    if (!same_device(identity, now)) {
        close_descriptor(opened);
        reason = "it is another terminal now, not the one that went away";
        return false;
    }
    if (!take_device(opened, reason)) {
        close_descriptor(opened);
        return false;
    }
    identity = now;
    fd = opened;
    close_descriptor(hung_up_pty); // back, or replaced by what a new link names
    return true;
}

void DeviceLine::apply_frame()
{
    std::string problem;
    if (tty_apply_frame(fd, frame, problem)) {
        frame_problem_reported.clear();
        return;
    }
    last_problem = problem;
    if (problem == frame_problem_reported)
        return;
    frame_problem_reported = problem;
    line_event("%s cannot take %s as asked: %s", path.c_str(), frame_text(frame).c_str(), problem.c_str());
}

void DeviceLine::apply_settings()
{
    if (frame_set)
        apply_frame();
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
    if (identity.pseudo_terminal) {
        ::flock(fd, LOCK_UN); // the same terminal, come back, must be claimed again
        close_descriptor(hung_up_pty);
        hung_up_pty = fd;
        fd = -1;
    } else {
        close_descriptor(fd);
    }
    end = ClientEnd::gone;
    last_problem = why;
    next_retry = retry_after(retry_interval_ms);
    line_event("%s lost: %s", path.c_str(), why);
}

size_t DeviceLine::read(uint8_t* buffer, size_t capacity)
{
    if (fd < 0 || end != ClientEnd::none)
        return 0; // gone, or back with bytes for a client the server has not begun
    IoResult result = read_some(fd, buffer, capacity, ZeroRead::nothing_waiting);
    if (result.outcome == IoOutcome::ended)
        go_away("the device failed a read");
    return result.count;
}

size_t DeviceLine::write(const uint8_t* data, size_t count)
{
    if (end != ClientEnd::none)
        return count; // answers for the client that went: dropped
    size_t taken = output.queue_flushing(data, count, [this] { flush(); }, [this] { return fd >= 0; });
    return fd < 0 ? count : taken; // a device that is gone drops what is sent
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
    apply_frame();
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
    // While the server has not taken the last client's end, the device's
    // bytes wait; a hang-up is still reported.
    short events = end == ClientEnd::none ? POLLIN : 0;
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
        if (!reopen(reason)) {
            last_problem = reason;
            retry_notice.failed(path, reason);
            next_retry = retry_after(retry_interval_ms);
            return;
        }
        last_problem.clear();
        retry_notice.clear();
        line_event("%s back", path.c_str());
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

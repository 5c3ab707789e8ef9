#include "platform/host/device_line.h"

#include "platform/host/line_frame_text.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;
} // namespace

DeviceLine::DeviceLine(std::string path, FlowControl flow, int retry_interval_ms)
    : path_(std::move(path))
    , flow_(flow)
    , retry_interval_ms_(retry_interval_ms)
{
}

std::unique_ptr<DeviceLine> DeviceLine::open(const std::string& path, FlowControl flow, std::string& reason, int retry_interval_ms)
{
    std::unique_ptr<DeviceLine> line(new DeviceLine(path, flow, retry_interval_ms));
    if (!line->take_lock_file(reason))
        return nullptr;
    int opened = line->open_device(reason);
    if (opened < 0)
        return nullptr;
    if (!tty_save(opened, line->original_, reason) || !identify_device(opened, path, line->identity_, reason) ||
        !line->take_device(opened, reason)) {
        close_descriptor(opened);
        return nullptr;
    }
    line->fd_ = opened;
    line->threshold_.attach(opened);
    line_event("opened %s", path.c_str());
    return line;
}

DeviceLine::~DeviceLine()
{
    close_descriptor(hung_up_pty_);
    if (fd_ < 0)
        return;
    flush();
    release();
}

void DeviceLine::release()
{
    if (fd_ < 0)
        return;
    threshold_.detach();
    restore_latency(fd_, latency_);
    tty_restore(fd_, original_);
    release_device(fd_);
    close_descriptor(fd_);
}

bool DeviceLine::take_lock_file(std::string& reason)
{
    std::string why;
    switch (uucp_lock_.take(path_, uucp_lock_directory(), why)) {
    case UucpLock::Outcome::taken:
        return true;
    case UucpLock::Outcome::held:
        reason = why;
        return false;
    case UucpLock::Outcome::not_writable:
        break;
    }
    static bool said = false; // once: every device and every retry would say the same
    if (!said)
        line_event("%s: %s is claimed by flock alone, which minicom and C-Kermit do not see", why.c_str(), path_.c_str());
    said = true;
    return true;
}

int DeviceLine::open_device(std::string& reason)
{
    int opened = open_line_descriptor(path_.c_str());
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
    if (!tty_make_raw(opened, flow_, reason)) {
        release_device(opened);
        return false;
    }
    latency_ = SerialLatency{};
    ask_low_latency(opened, latency_);
    return true;
}

bool DeviceLine::reopen(std::string& reason)
{
    int opened = open_device(reason);
    if (opened < 0)
        return false;
    DeviceIdentity now;
    if (!identify_device(opened, path_, now, reason)) {
        close_descriptor(opened);
        return false;
    }
    if (!same_device(identity_, now)) {
        close_descriptor(opened);
        reason = "it is another terminal now, not the one that went away";
        return false;
    }
    if (!take_device(opened, reason)) {
        close_descriptor(opened);
        return false;
    }
    identity_ = now;
    fd_ = opened;
    threshold_.attach(opened);
    close_descriptor(hung_up_pty_); // back, or replaced by what a new link names
    return true;
}

void DeviceLine::apply_frame()
{
    std::string problem;
    if (tty_apply_frame(fd_, frame_, problem))
        problem.clear();
    else
        last_problem_ = problem;
    frame_notice_.applied(path_, frame_, problem);
}

void DeviceLine::apply_settings()
{
    if (frame_set_)
        apply_frame();
    if (modem_set_)
        tty_set_modem_control(fd_, modem_, flow_);
    if (break_on_)
        tty_set_break(fd_, true);
}

void DeviceLine::go_away(const char* why)
{
    if (fd_ < 0)
        return;
    // The far end has gone: what waited for it is lost, as on a pulled
    // cable. (The kernel has already thrown away what the device received:
    // a hang-up flushes a terminal's input.)
    output_.discard();
    threshold_.detach();
    if (identity_.pseudo_terminal) {
        ::flock(fd_, LOCK_UN); // the same terminal, come back, must be claimed again
        close_descriptor(hung_up_pty_);
        hung_up_pty_ = fd_;
        fd_ = -1;
    } else {
        close_descriptor(fd_);
    }
    end_ = ClientEnd::gone;
    last_problem_ = why;
    next_retry_ = retry_after(retry_interval_ms_);
    line_event("%s lost: %s", path_.c_str(), why);
}

size_t DeviceLine::read(uint8_t* buffer, size_t capacity)
{
    if (fd_ < 0 || end_ != ClientEnd::none)
        return 0; // gone, or back with bytes for a client the server has not begun
    IoResult result = read_some(fd_, buffer, capacity, ZeroRead::nothing_waiting);
    if (result.outcome == IoOutcome::ended)
        go_away("the device failed a read");
    return result.count;
}

size_t DeviceLine::write(const uint8_t* data, size_t count)
{
    if (end_ != ClientEnd::none)
        return count; // answers for the client that went: dropped
    size_t taken = output_.queue_flushing(data, count, [this] { flush(); }, [this] { return fd_ >= 0; });
    return fd_ < 0 ? count : taken; // a device that is gone drops what is sent
}

void DeviceLine::flush()
{
    if (fd_ < 0 || !output_.pending())
        return;
    if (output_.flush_to(fd_, WriteCall::file) == IoOutcome::ended)
        go_away("the device failed a write");
}

bool DeviceLine::output_pending() const { return fd_ >= 0 && output_.pending(); }

void DeviceLine::set_frame(const LineFrame& new_frame)
{
    frame_ = new_frame;
    frame_set_ = true;
    if (fd_ < 0)
        return;
    last_problem_.clear();
    apply_frame();
}

void DeviceLine::set_modem_control(ModemControl lines)
{
    if (modem_set_ && lines == modem_)
        return;
    modem_ = lines;
    modem_set_ = true;
    if (fd_ >= 0)
        tty_set_modem_control(fd_, modem_, flow_);
}

ModemStatus DeviceLine::modem_status()
{
    if (fd_ < 0)
        return {false, false, false}; // a pulled cable carries no signal
    ModemStatus status;
    // A cable without handshake lines leaves the inputs floating: report
    // them up, as for a line end that has none.
    if (flow_ == FlowControl::rts_cts)
        tty_modem_status(fd_, status);
    return status;
}

void DeviceLine::set_break(bool on)
{
    if (on == break_on_)
        return;
    break_on_ = on;
    if (fd_ >= 0)
        tty_set_break(fd_, on);
}

void DeviceLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (fd_ < 0)
        return; // gone: wait for the retry, not for the device
    // While the server has not taken the last client's end, the device's
    // bytes wait; a hang-up is still reported.
    short events = end_ == ClientEnd::none && !gather_.sleeping() ? POLLIN : 0;
    if (output_.pending())
        events |= POLLOUT;
    descriptors.push_back({fd_, events, 0});
}

void DeviceLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (fd_ < 0) {
        if (RetryClock::now() < next_retry_)
            return;
        std::string reason;
        if (!reopen(reason)) {
            last_problem_ = reason;
            retry_notice_.failed(path_, reason);
            next_retry_ = retry_after(retry_interval_ms_);
            return;
        }
        last_problem_.clear();
        retry_notice_.clear();
        line_event("%s back", path_.c_str());
        apply_settings();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd != fd_)
            continue;
        if (descriptors[i].revents & hang_up_events) {
            go_away("the device hung up");
            return;
        }
        if (descriptors[i].revents & POLLOUT)
            flush();
    }
}

void DeviceLine::set_input_threshold(size_t bytes)
{
    threshold_.set(bytes);
    if (fd_ >= 0)
        gather_.plan(bytes, terminal_bytes_waiting(fd_), frame_set_ ? frame_.bits_per_second : 0);
}

int DeviceLine::retry_timeout_ms() const
{
    if (fd_ >= 0)
        return gather_.timeout_ms();
    return milliseconds_until(next_retry_, retry_interval_ms_);
}

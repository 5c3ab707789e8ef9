#include "platform/host/device_line.h"

#include "platform/host/line_frame_text.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr short hang_up_events = POLLHUP | POLLERR | POLLNVAL;

// Why the UUCP lock file keeps the device out.
std::string held_text(const UucpLock::Taking& taking)
{
    if (taking.holder < 0)
        return "in use: its lock file " + taking.lock_file + " was taken over by another program at the same time";
    if (taking.holder == 0)
        return "in use: another program is writing its lock file " + taking.lock_file;
    return "in use: process " + std::to_string(taking.holder) + " holds its lock file " + taking.lock_file;
}
} // namespace

DeviceLine::DeviceLine(std::string path, FlowControl flow, int retry_interval_ms)
    : path_(std::move(path))
    , flow_(flow)
    , retry_interval_ms_(retry_interval_ms)
{
}

std::unique_ptr<DeviceLine> DeviceLine::open(const std::string& path, FlowControl flow, Failure& failure, int retry_interval_ms)
{
    std::unique_ptr<DeviceLine> line(new DeviceLine(path, flow, retry_interval_ms));
    UniqueFd opened;
    failure = line->take_lock_file();
    if (!failure.failed())
        failure = line->open_device(opened);
    if (failure.failed())
        return nullptr;
    if (int error = tty_save(opened.get(), line->original_); error != 0) {
        failure = tty_save_failure(error);
        return nullptr;
    }
    if (int error = identify_device(opened.get(), path, line->identity_); error != 0) {
        failure = {error, "fstat"};
        return nullptr;
    }
    failure = line->take_device(opened.get());
    if (failure.failed())
        return nullptr;
    line->fd_ = std::move(opened);
    line->threshold_.attach(line->fd_.get());
    line_event("opened %s", path.c_str());
    return line;
}

DeviceLine::~DeviceLine()
{
    if (!fd_.valid())
        return;
    flush();
    release();
}

void DeviceLine::release()
{
    if (!fd_.valid())
        return;
    threshold_.detach();
    restore_latency(fd_.get(), latency_);
    static_cast<void>(tty_restore(fd_.get(), original_)); // on the way out: nothing better to do
    release_device(fd_.get());
    fd_.reset();
}

Failure DeviceLine::take_lock_file()
{
    std::string directory = uucp_lock_directory();
    UucpLock::Taking taking = uucp_lock_.take(path_, directory);
    switch (taking.outcome) {
    case UucpLock::Outcome::taken:
        return {};
    case UucpLock::Outcome::held:
        return {0, held_text(taking)};
    case UucpLock::Outcome::not_writable:
        break;
    }
    static bool said = false; // once: every device and every retry would say the same
    if (!said)
        line_event("the lock directory %s cannot be written (%s): %s is claimed by flock alone, which minicom and "
                   "C-Kermit do not see",
                   directory.c_str(), std::strerror(-taking.error), path_.c_str());
    said = true;
    return {};
}

Failure DeviceLine::open_device(UniqueFd& opened)
{
    int fd = open_line_descriptor(path_.c_str());
    if (fd == -EBUSY)
        return {0, "in use: another program has it open alone"};
    if (fd < 0)
        return {fd, "open"};
    opened.reset(fd);
    return {};
}

// Claims the device and puts it in raw mode with low latency.
Failure DeviceLine::take_device(int opened)
{
    if (int error = claim_device(opened); error != 0)
        return claim_failure(error);
    if (Failure raw = tty_make_raw(opened, flow_); raw.failed()) {
        release_device(opened);
        return raw;
    }
    latency_ = SerialLatency{};
    ask_low_latency(opened, latency_);
    return {};
}

Failure DeviceLine::reopen()
{
    UniqueFd opened;
    if (Failure failure = open_device(opened); failure.failed())
        return failure;
    DeviceIdentity now;
    if (int error = identify_device(opened.get(), path_, now); error != 0)
        return {error, "fstat"};
    if (!same_device(identity_, now))
        return {0, "it is another terminal now, not the one that went away"};
    if (Failure failure = take_device(opened.get()); failure.failed())
        return failure;
    identity_ = now;
    fd_ = std::move(opened);
    threshold_.attach(fd_.get());
    hung_up_pty_.reset(); // back, or replaced by what a new link names
    return {};
}

void DeviceLine::apply_frame()
{
    FrameOutcome outcome = tty_apply_frame(fd_.get(), frame_);
    std::string problem = outcome.kept() ? std::string() : frame_outcome_message(outcome);
    if (!problem.empty())
        last_problem_ = {0, problem};
    frame_notice_.applied(path_, frame_, problem);
}

void DeviceLine::apply_settings()
{
    if (frame_set_)
        apply_frame();
    if (modem_set_)
        tty_set_modem_control(fd_.get(), modem_, flow_);
    if (break_on_)
        tty_set_break(fd_.get(), true);
}

void DeviceLine::go_away(const char* why)
{
    if (!fd_.valid())
        return;
    // The far end has gone: what waited for it is lost, as on a pulled
    // cable. (The kernel has already thrown away what the device received:
    // a hang-up flushes a terminal's input.)
    output_.discard();
    threshold_.detach();
    if (identity_.pseudo_terminal) {
        ::flock(fd_.get(), LOCK_UN); // the same terminal, come back, must be claimed again
        hung_up_pty_ = std::move(fd_);
    } else {
        fd_.reset();
    }
    end_ = ClientEnd::gone;
    last_problem_ = {0, why};
    next_retry_ = retry_after(retry_interval_ms_);
    line_event("%s lost: %s", path_.c_str(), why);
}

size_t DeviceLine::read(uint8_t* buffer, size_t capacity)
{
    if (!fd_.valid() || end_ != ClientEnd::none)
        return 0; // gone, or back with bytes for a client the server has not begun
    IoResult result = read_some(fd_.get(), buffer, capacity, ZeroRead::nothing_waiting);
    if (result.outcome == IoOutcome::ended)
        go_away("the device failed a read");
    return result.count;
}

size_t DeviceLine::write(const uint8_t* data, size_t count)
{
    if (end_ != ClientEnd::none)
        return count; // answers for the client that went: dropped
    size_t taken = output_.queue_flushing(data, count, [this] { flush(); }, [this] { return fd_.valid(); });
    return fd_.valid() ? taken : count; // a device that is gone drops what is sent
}

void DeviceLine::flush()
{
    if (!fd_.valid() || !output_.pending())
        return;
    if (output_.flush_to(fd_.get(), WriteCall::file) == IoOutcome::ended)
        go_away("the device failed a write");
}

bool DeviceLine::output_pending() const { return fd_.valid() && output_.pending(); }

void DeviceLine::set_frame(const LineFrame& new_frame)
{
    frame_ = new_frame;
    frame_set_ = true;
    if (!fd_.valid())
        return;
    last_problem_ = {};
    apply_frame();
}

void DeviceLine::set_modem_control(ModemControl lines)
{
    if (modem_set_ && lines == modem_)
        return;
    modem_ = lines;
    modem_set_ = true;
    if (fd_.valid())
        tty_set_modem_control(fd_.get(), modem_, flow_);
}

ModemStatus DeviceLine::modem_status()
{
    if (!fd_.valid())
        return {false, false, false}; // a pulled cable carries no signal
    ModemStatus status;
    // A cable without handshake lines leaves the inputs floating: report
    // them up, as for a line end that has none.
    if (flow_ == FlowControl::rts_cts)
        static_cast<void>(tty_modem_status(fd_.get(), status)); // none there: reported up
    return status;
}

void DeviceLine::set_break(bool on)
{
    if (on == break_on_)
        return;
    break_on_ = on;
    if (fd_.valid())
        tty_set_break(fd_.get(), on);
}

void DeviceLine::add_poll_descriptors(std::vector<pollfd>& descriptors)
{
    if (!fd_.valid())
        return; // gone: wait for the retry, not for the device
    // While the server has not taken the last client's end, the device's
    // bytes wait; a hang-up is still reported.
    short events = end_ == ClientEnd::none && !gather_.sleeping() ? POLLIN : 0;
    if (output_.pending())
        events |= POLLOUT;
    descriptors.push_back({fd_.get(), events, 0});
}

void DeviceLine::after_poll(const pollfd* descriptors, size_t count)
{
    if (!fd_.valid()) {
        if (RetryClock::now() < next_retry_)
            return;
        if (Failure failure = reopen(); failure.failed()) {
            last_problem_ = failure;
            retry_notice_.failed(path_, failure);
            next_retry_ = retry_after(retry_interval_ms_);
            return;
        }
        last_problem_ = {};
        retry_notice_.clear();
        line_event("%s back", path_.c_str());
        apply_settings();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (descriptors[i].fd != fd_.get())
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
    if (fd_.valid())
        gather_.plan(bytes, terminal_bytes_waiting(fd_.get()), frame_set_ ? frame_.bits_per_second : 0);
}

int DeviceLine::retry_timeout_ms() const
{
    if (fd_.valid())
        return gather_.timeout_ms();
    return milliseconds_until(next_retry_, retry_interval_ms_);
}

#include "platform/host/termios_setup.h"

#include "platform/host/descriptor_io.h"
#include "platform/host/os_lines.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
struct SpeedConstant {
    uint32_t bits_per_second;
    speed_t constant;
};

// Searched for an exact match by tty_standard_speed and for the closest entry by
// nearest_standard_speed. The latter starts from the first entry, so the table must not be empty,
// and the rising order decides ties.
constexpr SpeedConstant standard_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600},
};

// tcgetattr: 0 or -errno.
int get_settings(int fd, termios& settings)
{
    int result;
    do
        result = ::tcgetattr(fd, &settings);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

// tcsetattr, at once: 0 or -errno.
int set_settings(int fd, const termios& settings)
{
    int result;
    do
        result = ::tcsetattr(fd, TCSANOW, &settings);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

// tty_make_raw uses this mask twice, to clear the flags and to check that they stayed clear, so a
// flag added here is also demanded of the device.
constexpr tcflag_t raw_input_off = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t raw_local_off = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

bool character_size(uint8_t data_bits, tcflag_t& size)
{
    switch (data_bits) {
    case 5:
        size = CS5;
        return true;
    case 6:
        size = CS6;
        return true;
    case 7:
        size = CS7;
        return true;
    case 8:
        size = CS8;
        return true;
    default:
        return false;
    }
}

// PARENB switches parity on and PARODD turns it from even to odd, so even parity is PARENB alone.
bool parity_flags(Parity parity, tcflag_t& flags)
{
    switch (parity) {
    case Parity::none:
        flags = 0;
        return true;
    case Parity::odd:
        flags = PARENB | PARODD;
        return true;
    case Parity::even:
        flags = PARENB;
        return true;
    default:
        return false;
    }
}

bool stop_flags(StopBits stop_bits, tcflag_t& flags)
{
    switch (stop_bits) {
    case StopBits::one:
        flags = 0;
        return true;
    case StopBits::one_and_half: // termios has no 1.5: two is the nearest that keeps a receiver in step
    case StopBits::two:
        flags = CSTOPB;
        return true;
    default:
        return false;
    }
}

// The standard speed nearest to `bits_per_second`: the fallback for a device
// that refuses a speed of its own.
speed_t nearest_standard_speed(uint32_t bits_per_second, uint32_t& chosen)
{
    // Only a strictly smaller distance replaces the best, so on a tie the slower speed stays: 450
    // is 150 away from both 300 and 600 and gives 300. For 250000 the distances are 19600 to
    // 230400 and 210800 to 460800, so 230400 is chosen.
    const SpeedConstant* best = &standard_speeds[0];
    for (const SpeedConstant& candidate : standard_speeds) {
        auto distance = [&](const SpeedConstant& s) { return std::labs(static_cast<long>(s.bits_per_second) - static_cast<long>(bits_per_second)); };
        if (distance(candidate) < distance(*best))
            best = &candidate;
    }
    chosen = best->bits_per_second;
    return best->constant;
}

// A speed of its own through termios2; if the device refuses it, the
// nearest speed that termios names, so the line still runs.
void apply_custom_speed(int fd, uint32_t bits_per_second, FrameOutcome& outcome)
{
    int error = tty_apply_custom_speed(fd, bits_per_second);
    if (error == 0)
        return;
    uint32_t chosen = 0;
    termios settings{};
    if (get_settings(fd, settings) == 0) {
        speed_t nearest = nearest_standard_speed(bits_per_second, chosen);
        ::cfsetispeed(&settings, nearest);
        ::cfsetospeed(&settings, nearest);
        static_cast<void>(set_settings(fd, settings)); // the speed kept is the one read back
    }
    outcome.speed = {error, "speed " + std::to_string(bits_per_second) + " through termios2"};
    outcome.standard_speed_instead = true;
    outcome.speed_taken_instead = chosen;
}

// An outcome whose frame part failed before anything was kept.
FrameOutcome frame_failed(Failure failure)
{
    FrameOutcome outcome;
    outcome.frame = std::move(failure);
    return outcome;
}

// The termios flags of a frame's data bits, parity and stop bits; a
// failure for a frame termios cannot carry.
Failure frame_flags(const LineFrame& frame, tcflag_t& flags)
{
    tcflag_t size = 0;
    tcflag_t parity = 0;
    tcflag_t stop = 0;
    if (!character_size(frame.data_bits, size))
        return {0, "no frame of " + std::to_string(frame.data_bits) + " data bits"};
    if (!parity_flags(frame.parity, parity))
        return {0, "unknown parity"};
    if (!stop_flags(frame.stop_bits, stop))
        return {0, "unknown stop bits"};
    flags = size | parity | stop;
    return {};
}
} // namespace

// Exact matches only; otherwise `speed` is left untouched and tty_apply_frame takes the termios2
// path.
bool tty_standard_speed(uint32_t bits_per_second, speed_t& speed)
{
    for (const SpeedConstant& candidate : standard_speeds) {
        if (candidate.bits_per_second == bits_per_second) {
            speed = candidate.constant;
            return true;
        }
    }
    return false;
}

int tty_save(int fd, termios& saved) { return get_settings(fd, saved); }

Failure tty_save_failure(int error) { return error == -ENOTTY ? Failure{0, "not a terminal"} : Failure{error, "tcgetattr"}; }

Failure tty_make_raw(int fd, FlowControl flow)
{
    termios settings{};
    if (int error = get_settings(fd, settings); error != 0)
        return {error, "tcgetattr"};
    ::cfmakeraw(&settings);
    // cfmakeraw leaves these alone: no software flow control in either
    // direction, no parity check that would mark or drop bytes.
    settings.c_iflag &= ~raw_input_off;
    settings.c_cflag |= CLOCAL | CREAD;
    switch (flow) {
    case FlowControl::none:
        settings.c_cflag &= ~CRTSCTS;
        break;
    case FlowControl::rts_cts:
        settings.c_cflag |= CRTSCTS;
        break;
    default:
        return {0, "unknown flow control"};
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (int error = set_settings(fd, settings); error != 0)
        return {error, "tcsetattr"};

    termios kept{};
    if (int error = get_settings(fd, kept); error != 0)
        return {error, "tcgetattr"};
    bool raw = (kept.c_iflag & raw_input_off) == 0 && (kept.c_oflag & OPOST) == 0 && (kept.c_lflag & raw_local_off) == 0 &&
               (kept.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) && kept.c_cc[VMIN] == 0 && kept.c_cc[VTIME] == 0;
    if (!raw)
        return {0, "the device did not keep raw mode"};
    if (((kept.c_cflag & CRTSCTS) != 0) != (flow == FlowControl::rts_cts))
        return {0, "the device did not keep the flow control"};
    return {};
}

int tty_make_keyboard_raw(int fd, const termios& original)
{
    constexpr tcflag_t keyboard_local_off = ISIG | ICANON | ECHO;
    termios raw = original;
    raw.c_lflag &= ~keyboard_local_off;
    raw.c_iflag &= ~IXON;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (int error = set_settings(fd, raw); error != 0)
        return error;
    termios kept{};
    if (int error = get_settings(fd, kept); error != 0)
        return error;
    bool raw_kept = (kept.c_lflag & keyboard_local_off) == 0 && (kept.c_iflag & IXON) == 0 && kept.c_cc[VMIN] == 1 &&
                    kept.c_cc[VTIME] == 0;
    return raw_kept ? 0 : -EINVAL;
}

int tty_read_minimum(int fd, cc_t& minimum, cc_t& time)
{
    termios settings{};
    if (int error = get_settings(fd, settings); error != 0)
        return error;
    minimum = settings.c_cc[VMIN];
    time = settings.c_cc[VTIME];
    return 0;
}

int tty_set_read_minimum(int fd, cc_t minimum, cc_t time)
{
    // The rest of the settings are read anew each time: the line end may
    // have changed its frame since.
    termios settings{};
    if (int error = get_settings(fd, settings); error != 0)
        return error;
    settings.c_cc[VMIN] = minimum;
    settings.c_cc[VTIME] = time;
    return set_settings(fd, settings);
}

int tty_restore(int fd, const termios& saved) { return set_settings(fd, saved); }

FrameOutcome tty_apply_frame(int fd, const LineFrame& frame)
{
    FrameOutcome outcome;
    tcflag_t flags = 0;
    outcome.frame = frame_flags(frame, flags);
    if (outcome.frame.failed())
        return outcome;
    speed_t speed = B0;
    bool standard = tty_standard_speed(frame.bits_per_second, speed);

    termios settings{};
    if (int error = get_settings(fd, settings); error != 0)
        return frame_failed({error, "tcgetattr"});
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    settings.c_cflag |= flags;
    if (standard && (::cfsetispeed(&settings, speed) < 0 || ::cfsetospeed(&settings, speed) < 0))
        return frame_failed({-errno, "cfsetspeed"});
    // glibc answers EINVAL when the device changed the character size or
    // parity (a pseudo-terminal keeps eight bits, no parity) although the
    // rest was applied: go on, and judge by what is read back.
    int set_error = set_settings(fd, settings);
    // A speed of its own after the rest: a later tcsetattr would put a
    // termios constant in its place.
    if (!standard)
        apply_custom_speed(fd, frame.bits_per_second, outcome);

    termios kept{};
    if (int error = get_settings(fd, kept); error != 0)
        return frame_failed({error, "tcgetattr"});
    Failure refused = set_error != 0 ? Failure{set_error, "tcsetattr"} : Failure{};
    if (standard && ::cfgetospeed(&kept) != speed)
        outcome.speed = refused.failed() ? refused : Failure{0, "the device did not keep the speed"};
    if ((kept.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) != flags)
        outcome.frame = refused.failed() ? refused : Failure{0, "the device did not keep the frame"};
    return outcome;
}

std::string frame_outcome_message(const FrameOutcome& outcome)
{
    std::string text = failure_message(outcome.frame);
    if (!outcome.speed.failed())
        return text;
    std::string speed = failure_message(outcome.speed);
    if (outcome.standard_speed_instead)
        speed += "; using " + std::to_string(outcome.speed_taken_instead);
    return text.empty() ? speed : text + "; " + speed;
}

void tty_set_modem_control(int fd, ModemControl lines, FlowControl flow)
{
    // Under hardware flow control the driver moves RTS itself, so `lines.rts` is ignored and only
    // DTR is set or cleared, by an ioctl that touches no other line.
    if (flow == FlowControl::rts_cts) {
        int dtr = TIOCM_DTR;
        ioctl_retrying(fd, lines.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
        return;
    }
    int bits = 0;
    if (ioctl_retrying(fd, TIOCMGET, &bits) < 0)
        return; // no modem lines (a pseudo-terminal): nothing to set
    // TIOCMSET writes the lines as a whole, so the bits just read are kept and only RTS and DTR
    // are replaced.
    bits &= ~(TIOCM_RTS | TIOCM_DTR);
    if (lines.rts)
        bits |= TIOCM_RTS;
    if (lines.dtr)
        bits |= TIOCM_DTR;
    ioctl_retrying(fd, TIOCMSET, &bits);
}

int tty_modem_status(int fd, ModemStatus& status)
{
    int bits = 0;
    if (int error = ioctl_retrying(fd, TIOCMGET, &bits); error < 0)
        return error;
    status.cts = (bits & TIOCM_CTS) != 0;
    status.dsr = (bits & TIOCM_DSR) != 0;
    status.dcd = (bits & TIOCM_CAR) != 0;
    return 0;
}

void tty_set_break(int fd, bool on)
{
    // A pseudo-terminal has no break; any other failure is a line going
    // away, which the line end notices when it polls.
    ioctl_retrying(fd, on ? TIOCSBRK : TIOCCBRK, nullptr);
}

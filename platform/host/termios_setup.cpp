#include "platform/host/termios_setup.h"

#include "platform/host/descriptor_io.h"
#include "platform/host/os_lines.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
struct SpeedConstant {
    uint32_t bits_per_second;
    speed_t constant;
};

constexpr SpeedConstant standard_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600},
};

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool get_settings(int fd, termios& settings, int& error)
{
    int result;
    do
        result = ::tcgetattr(fd, &settings);
    while (result < 0 && errno == EINTR);
    error = result < 0 ? errno : 0;
    return result == 0;
}

bool set_settings(int fd, const termios& settings, int& error)
{
    int result;
    do
        result = ::tcsetattr(fd, TCSANOW, &settings);
    while (result < 0 && errno == EINTR);
    error = result < 0 ? errno : 0;
    return result == 0;
}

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
bool apply_custom_speed(int fd, uint32_t bits_per_second, std::string& reason)
{
    int error = tty_apply_custom_speed(fd, bits_per_second);
    if (error == 0)
        return true;
    uint32_t chosen = 0;
    termios settings{};
    int ignored = 0;
    if (get_settings(fd, settings, ignored)) {
        speed_t nearest = nearest_standard_speed(bits_per_second, chosen);
        ::cfsetispeed(&settings, nearest);
        ::cfsetospeed(&settings, nearest);
        set_settings(fd, settings, ignored);
    }
    reason = "speed " + std::to_string(bits_per_second) + " through termios2: " + std::strerror(error) + "; using " +
             std::to_string(chosen);
    return false;
}
} // namespace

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

bool tty_save(int fd, termios& saved, std::string& reason)
{
    int error = 0;
    if (!get_settings(fd, saved, error)) {
        reason = error == ENOTTY ? std::string("not a terminal") : errno_text("tcgetattr", error);
        return false;
    }
    return true;
}

bool tty_make_raw(int fd, FlowControl flow, std::string& reason)
{
    termios settings{};
    int error = 0;
    if (!get_settings(fd, settings, error)) {
        reason = errno_text("tcgetattr", error);
        return false;
    }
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
        reason = "unknown flow control";
        return false;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (!set_settings(fd, settings, error)) {
        reason = errno_text("tcsetattr", error);
        return false;
    }

    termios kept{};
    if (!get_settings(fd, kept, error)) {
        reason = errno_text("tcgetattr", error);
        return false;
    }
    bool raw = (kept.c_iflag & raw_input_off) == 0 && (kept.c_oflag & OPOST) == 0 && (kept.c_lflag & raw_local_off) == 0 &&
               (kept.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) && kept.c_cc[VMIN] == 0 && kept.c_cc[VTIME] == 0;
    if (!raw) {
        reason = "the device did not keep raw mode";
        return false;
    }
    if (((kept.c_cflag & CRTSCTS) != 0) != (flow == FlowControl::rts_cts)) {
        reason = "the device did not keep the flow control";
        return false;
    }
    return true;
}

bool tty_make_keyboard_raw(int fd, const termios& original)
{
    constexpr tcflag_t keyboard_local_off = ISIG | ICANON | ECHO;
    termios raw = original;
    raw.c_lflag &= ~keyboard_local_off;
    raw.c_iflag &= ~IXON;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int error = 0;
    if (!set_settings(fd, raw, error))
        return false;
    termios kept{};
    if (!get_settings(fd, kept, error))
        return false;
    return (kept.c_lflag & keyboard_local_off) == 0 && (kept.c_iflag & IXON) == 0 && kept.c_cc[VMIN] == 1 &&
           kept.c_cc[VTIME] == 0;
}

bool tty_read_minimum(int fd, cc_t& minimum, cc_t& time)
{
    termios settings{};
    int error = 0;
    if (!get_settings(fd, settings, error))
        return false;
    minimum = settings.c_cc[VMIN];
    time = settings.c_cc[VTIME];
    return true;
}

bool tty_set_read_minimum(int fd, cc_t minimum, cc_t time)
{
    // The rest of the settings are read anew each time: the line end may
    // have changed its frame since.
    termios settings{};
    int error = 0;
    if (!get_settings(fd, settings, error))
        return false;
    settings.c_cc[VMIN] = minimum;
    settings.c_cc[VTIME] = time;
    return set_settings(fd, settings, error);
}

bool tty_restore(int fd, const termios& saved)
{
    int error = 0;
    return set_settings(fd, saved, error);
}

bool tty_apply_frame(int fd, const LineFrame& frame, std::string& reason)
{
    tcflag_t size = 0;
    tcflag_t parity = 0;
    tcflag_t stop = 0;
    if (!character_size(frame.data_bits, size)) {
        reason = "no frame of " + std::to_string(frame.data_bits) + " data bits";
        return false;
    }
    if (!parity_flags(frame.parity, parity)) {
        reason = "unknown parity";
        return false;
    }
    if (!stop_flags(frame.stop_bits, stop)) {
        reason = "unknown stop bits";
        return false;
    }
    speed_t speed = B0;
    bool standard = tty_standard_speed(frame.bits_per_second, speed);

    termios settings{};
    int error = 0;
    if (!get_settings(fd, settings, error)) {
        reason = errno_text("tcgetattr", error);
        return false;
    }
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    settings.c_cflag |= size | parity | stop;
    if (standard && (::cfsetispeed(&settings, speed) < 0 || ::cfsetospeed(&settings, speed) < 0)) {
        reason = errno_text("cfsetspeed", errno);
        return false;
    }
    // glibc answers EINVAL when the device changed the character size or
    // parity (a pseudo-terminal keeps eight bits, no parity) although the
    // rest was applied: go on, and judge by what is read back.
    bool set = set_settings(fd, settings, error);
    std::string speed_problem;
    // A speed of its own after the rest: a later tcsetattr would put a
    // termios constant in its place.
    bool speed_kept = standard || apply_custom_speed(fd, frame.bits_per_second, speed_problem);

    termios kept{};
    int read_error = 0;
    if (!get_settings(fd, kept, read_error)) {
        reason = errno_text("tcgetattr", read_error);
        return false;
    }
    if (standard && ::cfgetospeed(&kept) != speed) {
        speed_kept = false;
        speed_problem = set ? "the device did not keep the speed" : errno_text("tcsetattr", error);
    }
    bool frame_kept = (kept.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) == (size | parity | stop);
    if (!frame_kept)
        reason = set ? "the device did not keep the frame" : errno_text("tcsetattr", error);
    if (!speed_kept)
        reason = reason.empty() ? speed_problem : reason + "; " + speed_problem;
    return frame_kept && speed_kept;
}

void tty_set_modem_control(int fd, ModemControl lines, FlowControl flow)
{
    if (flow == FlowControl::rts_cts) {
        int dtr = TIOCM_DTR;
        ioctl_retrying(fd, lines.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
        return;
    }
    int bits = 0;
    if (ioctl_retrying(fd, TIOCMGET, &bits) < 0)
        return; // no modem lines (a pseudo-terminal): nothing to set
    bits &= ~(TIOCM_RTS | TIOCM_DTR);
    if (lines.rts)
        bits |= TIOCM_RTS;
    if (lines.dtr)
        bits |= TIOCM_DTR;
    ioctl_retrying(fd, TIOCMSET, &bits);
}

bool tty_modem_status(int fd, ModemStatus& status)
{
    int bits = 0;
    if (ioctl_retrying(fd, TIOCMGET, &bits) < 0)
        return false;
    status.cts = (bits & TIOCM_CTS) != 0;
    status.dsr = (bits & TIOCM_DSR) != 0;
    status.dcd = (bits & TIOCM_CAR) != 0;
    return true;
}

void tty_set_break(int fd, bool on)
{
    // A pseudo-terminal has no break; any other failure is a line going
    // away, which the line end notices when it polls.
    ioctl_retrying(fd, on ? TIOCSBRK : TIOCCBRK, nullptr);
}

#include "platform/host/linux_serial.h"

#include "platform/host/descriptor_io.h"

#include <cerrno>

#ifdef __linux__

#include <asm/termbits.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

int tty_apply_custom_speed(int fd, uint32_t bits_per_second)
{
    termios2 settings{};
    if (ioctl_retrying(fd, TCGETS2, &settings) < 0)
        return errno;
    // BOTHER: the speed is the number in c_ispeed and c_ospeed, not a constant.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = bits_per_second;
    settings.c_ospeed = bits_per_second;
    if (ioctl_retrying(fd, TCSETS2, &settings) < 0)
        return errno;

    termios2 kept{};
    if (ioctl_retrying(fd, TCGETS2, &kept) < 0)
        return errno;
    return kept.c_ospeed == bits_per_second ? 0 : EINVAL;
}

void ask_low_latency(int fd, SerialLatency& saved)
{
    serial_struct serial{};
    if (ioctl_retrying(fd, TIOCGSERIAL, &serial) < 0)
        return; // no such call on this driver (a pseudo-terminal): nothing to ask
    if (serial.flags & ASYNC_LOW_LATENCY)
        return;
    int original = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl_retrying(fd, TIOCSSERIAL, &serial) < 0)
        return; // the driver refuses: it keeps its own timing
    saved = {true, original};
}

void restore_latency(int fd, const SerialLatency& saved)
{
    if (!saved.changed)
        return;
    serial_struct serial{};
    if (ioctl_retrying(fd, TIOCGSERIAL, &serial) < 0)
        return;
    serial.flags = saved.original_flags;
    static_cast<void>(ioctl_retrying(fd, TIOCSSERIAL, &serial)); // on the way out: nothing better to do
}

bool on_pseudo_terminal_file_system(int fd)
{
    struct statfs file_system {};
    return ::fstatfs(fd, &file_system) == 0 && file_system.f_type == DEVPTS_SUPER_MAGIC;
}

#else

int tty_apply_custom_speed(int, uint32_t) { return ENOTSUP; }
void ask_low_latency(int, SerialLatency&) {}
void restore_latency(int, const SerialLatency&) {}
bool on_pseudo_terminal_file_system(int) { return false; }

#endif

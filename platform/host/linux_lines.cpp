// The lines' host calls through Linux's own (os_lines.h).
#include "platform/host/os_lines.h"

#include "platform/host/descriptor_io.h"

#include <cerrno>


#include <asm/termbits.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <fcntl.h>
#include <stdlib.h>

int tty_apply_custom_speed(int fd, uint32_t bits_per_second)
{
    termios2 settings{};
    if (int error = ioctl_retrying(fd, TCGETS2, &settings); error < 0)
        return error;
    // BOTHER: the speed is the number in c_ispeed and c_ospeed, not a constant.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = bits_per_second;
    settings.c_ospeed = bits_per_second;
    if (int error = ioctl_retrying(fd, TCSETS2, &settings); error < 0)
        return error;

    termios2 kept{};
    if (int error = ioctl_retrying(fd, TCGETS2, &kept); error < 0)
        return error;
    return kept.c_ospeed == bits_per_second ? 0 : -EINVAL;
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


bool pseudo_terminal_master(int fd)
{
    unsigned number = 0;
    return ioctl_retrying(fd, TIOCGPTN, &number) == 0;
}

int pseudo_terminal_slave_path(int master_fd, std::string& path)
{
    char name[128];
    int error = ::ptsname_r(master_fd, name, sizeof name);
    if (error != 0)
        return -error;
    path = name;
    return 0;
}

int lock_whole_terminal(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET; // start 0, length 0: the whole terminal
    int result;
    do
        result = ::fcntl(fd, F_OFD_SETLK, &whole);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

int keep_others_from_opening(int fd)
{
    int result = ioctl_retrying(fd, TIOCEXCL, nullptr);
    return result < 0 ? result : 0;
}

void let_others_open(int fd) { ioctl_retrying(fd, TIOCNXCL, nullptr); }

/*
 * Sets one speed for both directions through termios2 in three steps: read the settings, write
 * them back with the speed changed, then read again to see what the driver kept.
 */
#include "platform/host/termios_custom_speed.h"

#include "platform/host/descriptor_io.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int tty_apply_custom_speed(int fd, uint32_t bits_per_second)
{
    termios2 settings{};
    if (ioctl_retrying(fd, TCGETS2, &settings) < 0)
        return errno;
    // BOTHER: the speed is the number in c_ispeed and c_ospeed, not a constant.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // The input speed has its own bits, IBSHIFT higher in c_cflag.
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

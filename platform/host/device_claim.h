#pragma once
// Claiming a serial device for the server alone, asking its driver for
// low latency, and knowing the device again when it comes back.
//
// Principles of operation:
// - Exclusive use: an flock(LOCK_EX | LOCK_NB) on the device, the lock that
//   tio and picocom take and test, so that two programs never mix their
//   bytes on one line; and TIOCEXCL, which keeps any further open out (the
//   kernel lets root through). A device that another process has locked is
//   refused with -EWOULDBLOCK.
// - Low latency: ASYNC_LOW_LATENCY (os_lines.h), which needs no
//   privilege; a USB-serial driver then hands each byte up at once instead
//   of after its latency timer. The flags found are put back at close.
// - Identity: a line that went away is opened again only as the same
//   terminal. A pseudo-terminal's slave is the same one only with the same
//   device number, file system and inode (whose numbers a new pseudo-
//   terminal takes over once the old one is freed: the line end keeps the
//   old descriptor so that it is never freed while the line waits). Any
//   other device is the same one with the same device number, which a
//   replugged adapter gets again although its node is new. A path that is a
//   symbolic link names whatever it points at: once the link itself has
//   been replaced, the new target is taken as the line its owner meant.

#include "platform/base/failure.h"
#include "platform/host/os_lines.h"

#include <sys/types.h>

#include <string>

// Takes `fd` for this process alone: 0, or -errno of flock (-EWOULDBLOCK
// when another process holds the device).
[[nodiscard]] int claim_device(int fd);
// The lock alone, without TIOCEXCL: other programs may still open the
// terminal, but none that takes the lock (another kob, tio, picocom).
// 0 or -errno, as claim_device.
[[nodiscard]] int lock_device(int fd);
// The failure of a claim or a lock that answered `error`, in the words a
// line end reports: "in use: another program holds it (its lock is
// taken)", or the flock's own.
[[nodiscard]] Failure claim_failure(int error);
// Undoes TIOCEXCL (the lock goes with the descriptor).
void release_device(int fd);

struct DeviceIdentity {
    dev_t device = 0;      // st_rdev
    dev_t file_system = 0; // st_dev
    ino_t inode = 0;
    bool pseudo_terminal = false; // a slave on devpts
    bool through_link = false;    // the path is a symbolic link ...
    dev_t link_file_system = 0;   // ... this one
    ino_t link_inode = 0;
    std::string link_target;      // ... leading there: a file system may give
                                  // a new link the inode of the one it replaced
};

// The identity of the terminal open on `fd`, reached through `path`: 0, or
// -errno of fstat.
[[nodiscard]] int identify_device(int fd, const std::string& path, DeviceIdentity& identity);
// True when `now` may stand in for the line that was `was` (see above).
bool same_device(const DeviceIdentity& was, const DeviceIdentity& now);

/*
 * Claims an open device for one program and tells whether a path still leads to the device seen
 * before. A claim takes an advisory lock first and only then tries to keep further opens out, so a
 * caller that loses the lock changes nothing on the device. Identification takes a snapshot from
 * the descriptor and the path, and two such snapshots are compared later without touching the
 * system.
 */
#include "platform/host/device_claim.h"

#include "platform/host/descriptor_io.h"
#include "platform/host/os_lines.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool lock_device(int fd, std::string& reason)
{
    // The lock belongs to the open file description, so a second open conflicts even within this
    // process; LOCK_NB makes that conflict fail at once instead of waiting.
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        reason = errno == EWOULDBLOCK ? std::string("in use: another program holds it (its lock is taken)")
                                      : std::string("flock: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool claim_device(int fd, std::string& reason)
{
    if (!lock_device(fd, reason))
        return false;
    static_cast<void>(keep_others_from_opening(fd)); // a terminal without it still has the lock
    return true;
}

void release_device(int fd) { let_others_open(fd); }

bool identify_device(int fd, const std::string& path, DeviceIdentity& identity, std::string& reason)
{
    struct stat status {};
    if (::fstat(fd, &status) < 0) {
        reason = std::string("fstat: ") + std::strerror(errno);
        return false;
    }
    identity = DeviceIdentity{};
    identity.device = status.st_rdev;
    identity.file_system = status.st_dev;
    identity.inode = status.st_ino;
    identity.pseudo_terminal = on_pseudo_terminal_file_system(fd);
    // fstat describes what the descriptor reached, so a link is only visible through lstat on the
    // path. If lstat or readlink fails, the identity still counts, with those link fields left at
    // their defaults.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        identity.through_link = true;
        identity.link_file_system = link.st_dev;
        identity.link_inode = link.st_ino;
        char target[4096];
        // readlink writes no terminating null, so the length bounds the copy.
        ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length > 0)
            identity.link_target.assign(target, static_cast<size_t>(length));
    }
    return true;
}

bool same_device(const DeviceIdentity& was, const DeviceIdentity& now)
{
    // A changed link answers true before device numbers are looked at: a link retargeted from
    // ttyUSB0 to ttyUSB1 still matches.
    bool link_replaced = was.through_link && (!now.through_link || now.link_file_system != was.link_file_system ||
                                              now.link_inode != was.link_inode || now.link_target != was.link_target);
    if (link_replaced)
        return true;
    // Separate devpts mounts can each have a terminal with the same device number, so file system
    // and inode must match too.
    if (was.pseudo_terminal)
        return now.pseudo_terminal && now.device == was.device && now.file_system == was.file_system &&
               now.inode == was.inode;
    return now.device == was.device;
}

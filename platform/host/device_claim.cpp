/*
 * Takes an open terminal for one process and recognises it after it has gone away. A caller fills
 * in an identity from the descriptor, claims it, and after a later open compares a fresh identity
 * with the kept one. Errors travel as negative errno values, which claim_failure puts into words.
 */
#include "platform/host/device_claim.h"

#include "platform/host/descriptor_io.h"
#include "platform/host/os_lines.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int lock_device(int fd)
{
    int result;
    // LOCK_NB fails at once instead of waiting for the holder, so only an interrupting signal
    // repeats the call.
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

int claim_device(int fd)
{
    if (int error = lock_device(fd); error != 0)
        return error;
    static_cast<void>(keep_others_from_opening(fd)); // a terminal without it still has the lock
    return 0;
}

Failure claim_failure(int error)
{
    if (error == -EWOULDBLOCK)
        return {0, "in use: another program holds it (its lock is taken)"};
    return {error, "flock"};
}

void release_device(int fd) { let_others_open(fd); }

int identify_device(int fd, const std::string& path, DeviceIdentity& identity)
{
    struct stat status {};
    if (::fstat(fd, &status) < 0)
        return -errno;
    identity = DeviceIdentity{};
    identity.device = status.st_rdev;
    identity.file_system = status.st_dev;
    identity.inode = status.st_ino;
    identity.pseudo_terminal = on_pseudo_terminal_file_system(fd);
    struct stat link {};
    // fstat described the terminal itself; lstat describes the link. If it fails, through_link
    // stays false, which same_device counts as a replaced link.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        identity.through_link = true;
        identity.link_file_system = link.st_dev;
        identity.link_inode = link.st_ino;
        char target[4096];
        ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminating null, so the length must bound the copy.
        if (length > 0)
            identity.link_target.assign(target, static_cast<size_t>(length));
    }
    return 0;
}

bool same_device(const DeviceIdentity& was, const DeviceIdentity& now)
{
    // A link remade with inode 9 instead of 7 is accepted whatever device number it leads to.
    bool link_replaced = was.through_link && (!now.through_link || now.link_file_system != was.link_file_system ||
                                              now.link_inode != was.link_inode || now.link_target != was.link_target);
    if (link_replaced)
        return true;
    if (was.pseudo_terminal)
        return now.pseudo_terminal && now.device == was.device && now.file_system == was.file_system &&
               now.inode == was.inode;
    return now.device == was.device;
}

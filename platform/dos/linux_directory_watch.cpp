// The directory watch on Linux: inotify, its descriptor never polled
// (directory_watch.h; posix_directory_watch.cpp has no watch).

#include "platform/dos/directory_watch.h"

#include "platform/dos/os_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>

#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

// Entries made, removed or renamed, and the directory's own attributes,
// place and end: what changes the directory's own entry in its parent.
constexpr uint32_t directory_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// And an entry's contents: its size and date.
constexpr uint32_t listing_events = directory_events | IN_MODIFY;
constexpr uint32_t gone_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool turned_off()
{
    const char* setting = std::getenv("KOB_DIRECTORY_WATCH");
    return setting && std::strcmp(setting, "off") == 0;
}

} // namespace

DirectoryWatch::DirectoryWatch()
{
    if (!turned_off())
        queue_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

int DirectoryWatch::add(int directory_fd, std::string_view name, WatchScope scope)
{
    if (!available())
        return -ENOSYS;
    uint32_t events = scope == WatchScope::listing ? listing_events : directory_events;
    // A directory watched for both gets both: one watch per directory.
    events |= IN_MASK_ADD | IN_ONLYDIR;
    // The descriptor's path is a link to what it holds, to be followed; an
    // entry's name is not.
    std::string path = descriptor_path(directory_fd);
    if (!name.empty()) {
        path.append("/").append(name);
        events |= IN_DONT_FOLLOW;
    }
    int watch = ::inotify_add_watch(queue_.get(), path.c_str(), events);
    return watch < 0 ? -errno : watch;
}

void DirectoryWatch::remove(int watch)
{
    if (available())
        static_cast<void>(::inotify_rm_watch(queue_.get(), watch)); // a watch the kernel ended itself is gone anyway
}

WatchNotices DirectoryWatch::take()
{
    WatchNotices taken;
    if (!available())
        return taken;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = ::read(queue_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EAGAIN: the queue is empty
        for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                taken.lost = true;
            else
                taken.notices.push_back({event->wd, event->len ? std::string(event->name) : std::string(),
                                         (event->mask & gone_events) != 0});
            at += sizeof(inotify_event) + event->len;
        }
    }
    return taken;
}

bool DirectoryWatch::changes_seen_here(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    // File systems whose every change is made by this kernel. Network file
    // systems (another host writes them) and FUSE (its daemon may change
    // what it shows on its own) are not among them.
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case 0x482b: // hfsplus
    case 0x5346544e: // ntfs
    case 0x7366746e: // ntfs3
    case 0x3153464a: // jfs
    case 0x2fc12fc1: // zfs
    case 0xca451a4e: // bcachefs
    case 0xe0f5e1e2: // erofs
        return true;
    default:
        return false;
    }
}


#pragma once
// The kernel's notices of changes in host directories, behind one seam
// (linux_directory_watch.cpp: inotify; posix_directory_watch.cpp: none). A watch is asked for by a
// directory's descriptor (through its /proc/self/fd path, so /proc must be
// there) and answers a number; the notices queue in the kernel until they are taken, so a server that
// waits for its line is never woken by them. Taking them reads the queue
// until it is empty and never blocks.
//
// Where the kernel has no such notices, or KOB_DIRECTORY_WATCH=off is in
// the environment, or the directory lies on a file system whose changes
// need not pass through this kernel (NFS, SMB, FUSE and the like), no watch
// is made: the caller then reads the directory every
// time, as it would without notices. Functions answer a value or -errno.

#include "platform/base/unique_fd.h"

#include <string>
#include <string_view>
#include <vector>

// What a watch is told of.
enum class WatchScope : bool {
    // Everything a listing of the directory shows: entries made, removed,
    // renamed, written, their attributes and dates, and the directory's own.
    listing,
    // What changes the directory's own date and attributes, and its place:
    // names made, removed and renamed in it, its attributes; it moved or
    // was removed.
    directory,
};

struct WatchNotice {
    int watch = -1;
    std::string name; // the entry of the watched directory it tells of; empty for the directory itself
    // The watched directory itself moved, was removed or is watched no
    // longer: what its path names must be looked up again.
    bool gone = false;
};

struct WatchNotices {
    std::vector<WatchNotice> notices;
    bool lost = false; // the kernel's queue overflowed: any watch may have missed a change
};

class DirectoryWatch {
public:
    // Opens the kernel's notices, unless the environment turns them off.
    DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool available() const { return queue_.valid(); }

    // Watches the directory `directory_fd` holds, or with a name its entry
    // of that name (a link is not followed), or adds `scope` to its watch:
    // the watch's number (one directory has one number, however often it is
    // added), or -errno.
    [[nodiscard]] int add(int directory_fd, std::string_view name, WatchScope scope);
    // Stops the watch; its last notice (gone) may still come.
    void remove(int watch);
    // The notices queued since the last call.
    [[nodiscard]] WatchNotices take();

    // Whether every change of the directory `fd` holds passes through this
    // kernel, so that its watch sees it: false for network and user-space
    // file systems.
    [[nodiscard]] static bool changes_seen_here(int fd);

private:
    UniqueFd queue_;
};

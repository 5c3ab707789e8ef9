// No notices of directory changes (directory_watch.h): POSIX.1-2008 has
// none, and polling a directory's times would cost what reading it again
// costs. Every watch is refused (-ENOSYS), so the caller reads a drive's
// directory every time. Compiled as POSIX alone, without _GNU_SOURCE
// (cmake/kob_platform.cmake).
#include "platform/dos/directory_watch.h"

#include <cerrno>

DirectoryWatch::DirectoryWatch() {}

int DirectoryWatch::add(int, std::string_view, WatchScope) { return -ENOSYS; }

void DirectoryWatch::remove(int) {}

WatchNotices DirectoryWatch::take() { return {}; }

bool DirectoryWatch::changes_seen_here(int) { return false; }

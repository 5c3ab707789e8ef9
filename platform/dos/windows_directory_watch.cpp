// No notices of directory changes on Windows yet (directory_watch.h): every
// watch is refused (-ENOSYS), so the caller reads a drive's directory again
// at every close, as on a POSIX host. ReadDirectoryChangesW could give the
// notices, each directory's read left pending and its results taken only
// when a close asks, so that an idle server is never woken by them.
#include "platform/dos/directory_watch.h"

#include <cerrno>

DirectoryWatch::DirectoryWatch() {}

int DirectoryWatch::add(int, std::string_view, WatchScope) { return -ENOSYS; }

void DirectoryWatch::remove(int) {}

WatchNotices DirectoryWatch::take() { return {}; }

bool DirectoryWatch::changes_seen_here(int) { return false; }

#pragma once
// Between the POSIX hosts' backends of os_files.h: the open(2) flags of
// kob's own (host_open), made in unix_files.cpp, and the one flag set each
// backend has its own way (linux_files.cpp, posix_files.cpp), and the
// status record made of a stat.

#include "platform/dos/entry_status.h"

#include <sys/stat.h>

// The open(2) flags of host_open's bits, close-on-exec, and no
// controlling terminal where the open is not O_PATH (openat2 refuses
// O_NOCTTY there).
[[nodiscard]] int unix_open_flags(int flags);

// The open(2) flags of host_open::name_only: the backend's.
extern const int unix_name_only_flags;
// Whether those flags take O_NOCTTY (O_PATH does not).
extern const bool unix_name_only_takes_noctty;

// The record of a stat.
EntryStatus entry_status_of(const struct stat& status);

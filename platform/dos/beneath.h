#pragma once
// Opening host entries beneath a served directory.
//
// Principles of operation: a served directory is held as a descriptor, and
// every entry a request touches is opened relative to it by the kernel, in
// one step that refuses to leave it (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS, behind os_files.h). A path is never checked as a
// string and then used again, so a link swapped in between two steps cannot
// lead outside. Where openat2 is missing (the POSIX backend always), or
// refuses an absolute link (which RESOLVE_BENEATH always does, even when the
// link stays inside), the same rule is kept by a walk of openat with
// O_NOFOLLOW, one name at a time (open_walk_step), that follows links itself
// and gives up where one leads out. Whatever is opened is then
// checked: only regular files and directories exist for a client, and
// nothing on the kernel's pseudo file systems (proc, sys and the like).
// Functions answer a descriptor or -errno.

#include "platform/base/unique_fd.h"
#include "platform/dos/entry_status.h"

#include <string>
#include <string_view>

struct BeneathRoot {
    int fd = -1;           // a name-only descriptor (os_files.h) of the served directory
    std::string real_path; // its path on the host, no links: where absolute links must point
};

enum class ResolveBy : bool { kernel, walk }; // walk: tests, and hosts without openat2 (the POSIX backend)

// Opens `relative` (host names joined by "/", empty for the root itself)
// beneath `root` with host_open flags and mode (os_files.h).
[[nodiscard]] int open_beneath(const BeneathRoot& root, std::string_view relative, int flags, uint32_t mode = 0,
                 ResolveBy by = ResolveBy::kernel);

// The directory that holds what `relative` names once every link on the
// way, its last name's too, is followed (a name-only descriptor or -errno),
// and that entry's name in it, which need not exist. A change made through
// (directory, name) without following links changes what the path reaches.
[[nodiscard]] int open_holder_beneath(const BeneathRoot& root, std::string_view relative, std::string& name);

// What a client may reach: a regular file or a directory, not on a pseudo
// file system. Answers 0 or -errno (-ENOENT: as if not there).
[[nodiscard]] int check_reachable(int fd, EntryStatus& status);

// `relative` and `name` joined by "/".
std::string join_relative(std::string_view relative, std::string_view name);

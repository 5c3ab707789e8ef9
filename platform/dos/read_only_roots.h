#pragma once
// Host directories under which no request changes anything.
//
// Principles of operation: a read-only drive protects the directory it
// serves, not the drive letter: the same files may be reached through
// another drive, a "..", a folder below another served directory or a link.
// So a root is a directory held as a descriptor and known by its device
// and inode, and a change is refused where the directory it would be made
// in has a root among its ancestors. The ancestors are read from the
// descriptor that the change is then made through, one ".." at a time up to
// the host's root, never from a path string; a mount point's ".." is its
// parent on the host, so a --mount or a bind mount of a root counts too;
// the top of a mount that shows a folder below a root elsewhere (a bind
// mount) becomes a root as well.
// A directory that holds a root is protected from a rename as well: moving
// it would move the root.

#include "platform/base/unique_fd.h"
#include "platform/dos/entry_status.h"

#include <vector>

class ReadOnlyRoots {
public:
    // Protects the directory that `directory` (a name-only descriptor, os_files.h) holds.
    void add(UniqueFd directory);
    bool empty() const { return roots_.empty(); }

    // Whether the directory `directory_fd` is a root or lies below one.
    // Where its ancestors cannot be read it counts as protected.
    bool protects(int directory_fd) const;

    // Whether the directory `status` describes is a root or holds one.
    bool holds_root(const EntryStatus& status) const;

    // Whether the directory `directory_fd` is itself a root.
    bool is_root(int directory_fd) const;

private:
    bool root_is(const EntryStatus& status) const;
    void add_mounts_below(int directory_fd, const EntryStatus& status);

    struct Root {
        UniqueFd fd;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    std::vector<Root> roots_;
};

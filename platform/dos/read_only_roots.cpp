#include "platform/dos/read_only_roots.h"

#include <fcntl.h>

namespace {

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Calls `visit` for the directory `fd` holds and each of its ancestors up to
// the host's root, until it answers true. Answers what `visit` last did, or
// `unreadable` when an ancestor could not be opened.
template <typename Visit>
bool any_ancestor(int fd, bool unreadable, Visit visit)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return unreadable;
    UniqueFd here;
    int current = fd;
    for (;;) {
        if (visit(status))
            return true;
        UniqueFd parent(::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent_status {};
        if (!parent.valid() || ::fstat(parent.get(), &parent_status) != 0)
            return unreadable;
        if (same_entry(parent_status, status))
            return false; // the host's root (or this process's) is its own parent
        here = std::move(parent);
        current = here.get();
        status = parent_status;
    }
}

} // namespace

void ReadOnlyRoots::add(UniqueFd directory)
{
    struct stat status {};
    if (!directory.valid() || ::fstat(directory.get(), &status) != 0)
        return;
    roots_.push_back({std::move(directory), status.st_dev, status.st_ino});
}

bool ReadOnlyRoots::root_is(const struct stat& status) const
{
    for (const Root& root : roots_) {
        if (root.device == status.st_dev && root.inode == status.st_ino)
            return true;
    }
    return false;
}

bool ReadOnlyRoots::protects(int directory_fd) const
{
    if (roots_.empty())
        return false;
    return any_ancestor(directory_fd, true, [this](const struct stat& status) { return root_is(status); });
}

bool ReadOnlyRoots::holds_root(const struct stat& directory) const
{
    for (const Root& root : roots_) {
        if (any_ancestor(root.fd.get(), false, [&](const struct stat& status) { return same_entry(status, directory); }))
            return true;
    }
    return false;
}

bool ReadOnlyRoots::is_root(int directory_fd) const
{
    struct stat status {};
    return ::fstat(directory_fd, &status) == 0 && root_is(status);
}

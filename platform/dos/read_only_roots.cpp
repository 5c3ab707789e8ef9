#include "platform/dos/read_only_roots.h"

#include "platform/dos/os_files.h"

#include <string>

namespace {

// The part of `path` below `directory`, "/"-led, or nothing when it is not below it.
bool below(const std::string& directory, const std::string& path, std::string& rest)
{
    if (directory == "/") {
        rest = path;
        return true;
    }
    if (path.compare(0, directory.size(), directory) != 0 || (path.size() > directory.size() && path[directory.size()] != '/'))
        return false;
    rest = path.substr(directory.size());
    return true;
}

std::string joined(const std::string& directory, const std::string& rest)
{
    if (rest.empty())
        return directory;
    return directory == "/" ? rest : directory + rest;
}

// Calls `visit` for the directory `fd` holds and each of its ancestors up to
// the host's root, until it answers true. Answers what `visit` last did, or
// `unreadable` when an ancestor could not be opened.
template <typename Visit>
bool any_ancestor(int fd, bool unreadable, Visit visit)
{
    EntryStatus status;
    if (status_of(fd, status) != 0)
        return unreadable;
    UniqueFd here;
    int current = fd;
    for (;;) {
        if (visit(status))
            return true;
        UniqueFd parent(open_at(current, "..", host_open::name_only_directory));
        EntryStatus parent_status;
        if (!parent.valid() || status_of(parent.get(), parent_status) != 0)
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
    EntryStatus status;
    if (!directory.valid() || status_of(directory.get(), status) != 0)
        return;
    int fd = directory.get();
    roots_.push_back({std::move(directory), status.device, status.inode});
    add_mounts_below(fd, status);
}

void ReadOnlyRoots::add_mounts_below(int directory_fd, const EntryStatus& status)
{
    // A bind mount of a folder below the root shows part of the tree
    // elsewhere, and the ".." of its top leads away from the root: the top
    // of each such mount is a root of its own. Mounts made later are not
    // seen.
    std::string real_path = kernel_path_of(directory_fd);
    if (real_path.empty())
        return;
    std::vector<HostMount> mounts = host_mounts();
    // Where the root lies in its file system: through the deepest mount that holds it.
    const HostMount* holder = nullptr;
    std::string rest;
    for (const HostMount& mount : mounts) {
        std::string below_point;
        if (mount.device == status.device && below(mount.point, real_path, below_point) &&
            (!holder || mount.point.size() > holder->point.size())) {
            holder = &mount;
            rest = below_point;
        }
    }
    if (!holder)
        return;
    std::string in_file_system = joined(holder->root, rest);
    for (const HostMount& mount : mounts) {
        std::string part;
        if (mount.device != status.device || !below(in_file_system, mount.root, part) || part.empty())
            continue; // not of the tree, or the root itself shown elsewhere: its top is the root
        UniqueFd top(open_path(mount.point.c_str(), host_open::name_only_directory));
        EntryStatus top_status;
        if (top.valid() && status_of(top.get(), top_status) == 0 && !root_is(top_status))
            roots_.push_back({std::move(top), top_status.device, top_status.inode});
    }
}

bool ReadOnlyRoots::root_is(const EntryStatus& status) const
{
    for (const Root& root : roots_) {
        if (root.device == status.device && root.inode == status.inode)
            return true;
    }
    return false;
}

bool ReadOnlyRoots::protects(int directory_fd) const
{
    if (roots_.empty())
        return false;
    return any_ancestor(directory_fd, true, [this](const EntryStatus& status) { return root_is(status); });
}

bool ReadOnlyRoots::holds_root(const EntryStatus& directory) const
{
    for (const Root& root : roots_) {
        if (any_ancestor(root.fd.get(), false, [&](const EntryStatus& status) { return same_entry(status, directory); }))
            return true;
    }
    return false;
}

bool ReadOnlyRoots::is_root(int directory_fd) const
{
    EntryStatus status;
    return status_of(directory_fd, status) == 0 && root_is(status);
}

#include "platform/dos/beneath.h"

#include "platform/dos/os_files.h"

#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int link_limit = 40; // as the kernel's own ELOOP limit

std::deque<std::string> split_names(std::string_view path)
{
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

int kernel_open(const BeneathRoot& root, std::string_view relative, int flags, uint32_t mode)
{
    std::string path = relative.empty() ? std::string(".") : std::string(relative);
    return open_confined_by_kernel(root.fd, path.c_str(), flags, mode);
}

// What one step of the walk leads to: the walk's answer (a descriptor or
// -errno), or nothing while it goes on.
using Answer = std::optional<int>;

// The walk: one name at a time from the root, links followed by hand.
// `stack` holds the directories entered below the root, so ".." goes back
// the way the walk came and never above the root. With `final_name` the walk
// stops before the last entry that is no link: it answers the directory that
// holds it and names it there.
struct Walk {
    const BeneathRoot& root;
    std::string* final_name;
    std::deque<std::string> pending; // the names still to walk
    std::vector<UniqueFd> stack;
    int links = 0; // followed so far

    int here() const { return stack.empty() ? root.fd : stack.back().get(); }
    int open_here(int flags) const { return open_at(here(), ".", flags); }
};

// "." stays where the walk is; as the last name it opens it.
Answer step_dot(const Walk& walk, int flags)
{
    if (!walk.pending.empty())
        return std::nullopt;
    return walk.open_here(flags);
}

// ".." goes back to the directory the walk came from, never above the root.
Answer step_up(Walk& walk, int flags)
{
    if (walk.stack.empty())
        return -EXDEV; // above the served directory
    walk.stack.pop_back();
    return step_dot(walk, flags);
}

// The part of the absolute link text `target` below the served directory
// whose real path is `root_path`; false where it names anything else.
bool inside_root(const std::string& root_path, std::string_view target, std::string_view& inside)
{
    if (root_path == "/") {
        inside = target.substr(1);
        return true;
    }
    if (target.substr(0, root_path.size()) != root_path ||
        (target.size() > root_path.size() && target[root_path.size()] != '/'))
        return false;
    inside = target.substr(root_path.size());
    return true;
}

// A link's expansion: its names take its place in the walk, from the root
// where it is absolute, which then must name the served directory or
// something below it.
Answer expand_link(Walk& walk, const std::string& link_text, int flags, bool last)
{
    if (++walk.links > link_limit)
        return -ELOOP;
    if ((flags & host_open::create) && (flags & host_open::exclusive) && last)
        return -EEXIST;
    std::string_view text(link_text);
    if (!text.empty() && text[0] == '/') {
        if (!inside_root(walk.root.real_path, text, text))
            return -EXDEV;
        walk.stack.clear();
    }
    std::deque<std::string> spliced = split_names(text);
    walk.pending.insert(walk.pending.begin(), spliced.begin(), spliced.end());
    if (walk.pending.empty())
        return walk.open_here(flags); // a link to the root itself
    return std::nullopt;
}

// Whether a walk that names its last entry stops at `step`: the last
// name, there and no link, or not there at all.
bool holder_reached(const Walk& walk, int step_error, bool last)
{
    if (!walk.final_name || !last)
        return false;
    return step_error == 0 || step_error == ENOENT;
}

// One name's step: into a directory, through a link, or to the final open.
Answer step_name(Walk& walk, std::string name, int flags, uint32_t mode)
{
    bool last = walk.pending.empty();
    std::string link_text;
    int got = open_walk_step(walk.here(), name.c_str(), link_text);
    if (got == -ELOOP)
        return expand_link(walk, link_text, flags, last);
    if (got == -ENXIO)
        return last ? -ENOENT : -ENOTDIR; // a FIFO, socket or device, as check_reachable and a step answer it
    UniqueFd step(got >= 0 ? got : -1);
    int step_error = got >= 0 ? 0 : -got;
    if (holder_reached(walk, step_error, last)) {
        *walk.final_name = std::move(name);
        return walk.open_here(host_open::name_only_directory);
    }
    if (!step.valid()) {
        if (last && step_error == ENOENT && (flags & host_open::create))
            return open_at(walk.here(), name.c_str(), flags | host_open::no_follow, mode);
        return -step_error;
    }
    EntryStatus status;
    if (int error = status_of(step.get(), status); error != 0)
        return error;
    if (last)
        return open_at(walk.here(), name.c_str(), flags | host_open::no_follow, mode); // the final open
    if (!status.is_directory())
        return -ENOTDIR;
    walk.stack.push_back(std::move(step));
    return std::nullopt;
}

int walk_open(const BeneathRoot& root, std::string_view relative, int flags, uint32_t mode,
              std::string* final_name = nullptr)
{
    Walk walk{root, final_name, split_names(relative), {}};
    if (walk.pending.empty())
        return open_at(root.fd, ".", flags | host_open::no_follow);
    while (!walk.pending.empty()) {
        std::string name = std::move(walk.pending.front());
        walk.pending.pop_front();
        Answer answer = name == "."    ? step_dot(walk, flags)
                        : name == ".." ? step_up(walk, flags)
                                       : step_name(walk, std::move(name), flags, mode);
        if (answer)
            return *answer;
    }
    return -ENOENT;
}

} // namespace

int open_beneath(const BeneathRoot& root, std::string_view relative, int flags, uint32_t mode, ResolveBy by)
{
    if (by == ResolveBy::kernel) {
        int fd = kernel_open(root, relative, flags, mode);
        // EXDEV: a link that leaves, or an absolute one that may stay inside;
        // ENOSYS: a kernel without openat2. The walk tells the two apart.
        if (fd != -EXDEV && fd != -ENOSYS && fd != -EPERM)
            return fd;
    }
    return walk_open(root, relative, flags, mode);
}

int open_holder_beneath(const BeneathRoot& root, std::string_view relative, std::string& name)
{
    name.clear();
    int fd = walk_open(root, relative, host_open::name_only_directory, 0, &name);
    if (fd >= 0 && name.empty()) {
        static_cast<void>(close_descriptor(fd)); // not wanted, and nothing was written through it
        return -EISDIR; // the path ends in "." or "..", or in a link to the root itself
    }
    return fd;
}

int check_reachable(int fd, EntryStatus& status)
{
    if (int error = status_of(fd, status); error != 0)
        return error;
    if (!status.is_file() && !status.is_directory())
        return -ENOENT; // a FIFO, socket or device: DOS knows files and directories only
    if (pseudo_file_system(fd))
        return -ENOENT; // the kernel's own files are no files to serve
    return 0;
}

std::string join_relative(std::string_view relative, std::string_view name)
{
    if (relative.empty())
        return std::string(name);
    std::string joined(relative);
    joined.push_back('/');
    joined.append(name);
    return joined;
}

#include "platform/dos/beneath.h"

#include "platform/dos/linux_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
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

int kernel_open(const BeneathRoot& root, std::string_view relative, int flags, mode_t mode)
{
    std::string path = relative.empty() ? std::string(".") : std::string(relative);
    return open_confined_by_kernel(root.fd, path.c_str(), flags, mode);
}

// The walk: one name at a time from the root, links followed by hand.
// `stack` holds the directories entered below the root, so ".." goes back
// the way the walk came and never above the root. With `final_name` the walk
// stops before the last entry that is no link: it answers the directory that
// holds it and names it there.
int walk_open(const BeneathRoot& root, std::string_view relative, int flags, mode_t mode,
              std::string* final_name = nullptr)
{
    std::vector<UniqueFd> stack;
    std::deque<std::string> pending = split_names(relative);
    int links = 0;
    auto here = [&] { return stack.empty() ? root.fd : stack.back().get(); };
    if (pending.empty()) {
        int fd = ::openat(root.fd, ".", flags | O_NOFOLLOW);
        return fd >= 0 ? fd : -errno;
    }

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") {
            if (!pending.empty())
                continue;
            int fd = ::openat(here(), ".", flags);
            return fd >= 0 ? fd : -errno;
        }
        if (name == "..") {
            if (stack.empty())
                return -EXDEV; // above the served directory
            stack.pop_back();
            if (pending.empty()) {
                int fd = ::openat(here(), ".", flags);
                return fd >= 0 ? fd : -errno;
            }
            continue;
        }
        bool last = pending.empty();
        UniqueFd step(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (final_name && last && (step.valid() || errno == ENOENT)) {
            struct stat status {};
            if (!step.valid() || (::fstat(step.get(), &status) == 0 && !S_ISLNK(status.st_mode))) {
                *final_name = std::move(name);
                int fd = ::openat(here(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
                return fd >= 0 ? fd : -errno;
            }
        }
        if (!step.valid()) {
            if (last && errno == ENOENT && (flags & O_CREAT)) {
                int fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW, mode);
                return fd >= 0 ? fd : -errno;
            }
            return -errno;
        }
        struct stat status {};
        if (::fstat(step.get(), &status) != 0)
            return -errno;
        if (S_ISLNK(status.st_mode)) {
            if (++links > link_limit)
                return -ELOOP;
            if ((flags & O_CREAT) && (flags & O_EXCL) && last)
                return -EEXIST;
            char target[PATH_MAX];
            ssize_t length = ::readlinkat(step.get(), "", target, sizeof target - 1);
            if (length < 0)
                return -errno;
            std::string_view text(target, static_cast<size_t>(length));
            if (!text.empty() && text[0] == '/') {
                // An absolute link stays inside only when it names the served
                // directory or something below it.
                std::string_view inside = root.real_path == "/" ? text.substr(1) : text;
                if (root.real_path != "/") {
                    if (text.substr(0, root.real_path.size()) != root.real_path ||
                        (text.size() > root.real_path.size() && text[root.real_path.size()] != '/'))
                        return -EXDEV;
                    inside = text.substr(root.real_path.size());
                }
                stack.clear();
                text = inside;
            }
            std::deque<std::string> spliced = split_names(text);
            pending.insert(pending.begin(), spliced.begin(), spliced.end());
            if (pending.empty()) { // a link to the root itself
                int fd = ::openat(here(), ".", flags);
                return fd >= 0 ? fd : -errno;
            }
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode))
                return -ENOTDIR;
            stack.push_back(std::move(step));
            continue;
        }
        int fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW, mode);
        return fd >= 0 ? fd : -errno;
    }
    return -ENOENT;
}

} // namespace

int open_beneath(const BeneathRoot& root, std::string_view relative, int flags, mode_t mode, ResolveBy by)
{
    // openat2 takes nothing but O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC beside O_PATH.
    flags |= (flags & O_PATH) ? O_CLOEXEC : O_NOCTTY | O_CLOEXEC;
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
    int fd = walk_open(root, relative, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &name);
    if (fd >= 0 && name.empty()) {
        ::close(fd);
        return -EISDIR; // the path ends in "." or "..", or in a link to the root itself
    }
    return fd;
}

int check_reachable(int fd, struct stat& status)
{
    if (::fstat(fd, &status) != 0)
        return -errno;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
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

#include "platform/host/pty_link.h"

#include "platform/host/fatal_signals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {
constexpr char slave_directory[] = "/dev/pts/";

// The one link a process holds, for the fatal-signal cleanup, which may not
// touch a std::string.
char signal_link_path[PATH_MAX];
char signal_link_target[PATH_MAX];

// Where the link at `path` leads; false when `path` is no link.
bool link_target(const char* path, std::string& target)
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(path, buffer, sizeof buffer - 1);
    if (length < 0)
        return false;
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

// Removes `path` when it is still a link to `target`; async-signal-safe.
void remove_link_to(const char* path, const char* target)
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(path, buffer, sizeof buffer - 1);
    if (length < 0)
        return;
    buffer[length] = '\0';
    if (std::strcmp(buffer, target) == 0)
        ::unlink(path);
}

void remove_link_on_signal()
{
    if (signal_link_path[0] != '\0')
        remove_link_to(signal_link_path, signal_link_target);
}

// True when the slave `target` is still the one the link at `path` was
// made for, and so still served: a slave exists only while its master is
// open, and one made after the link (its number given again to another
// terminal) is newer than the link. The slave is never opened: an open
// would look like a client to the server that holds it.
bool served(const std::string& target, const struct stat& link)
{
    struct stat slave {};
    if (::stat(target.c_str(), &slave) != 0)
        return false; // gone with the server that made it
    const timespec& made = slave.st_ctim;
    const timespec& linked = link.st_mtim;
    return made.tv_sec < linked.tv_sec || (made.tv_sec == linked.tv_sec && made.tv_nsec <= linked.tv_nsec);
}

// `path` made absolute, so that the link removed at the end is the one
// made, whatever directory the process is in by then.
std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char directory[PATH_MAX];
    if (!::getcwd(directory, sizeof directory))
        return path;
    return std::string(directory) + "/" + path;
}

// Whether `path` may be taken: a failure that says why not.
Failure path_is_free(const std::string& path, const std::string& slave, bool& stale)
{
    stale = false;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? Failure{} : Failure{-errno, path};
    std::string target;
    if (!S_ISLNK(status.st_mode) || !link_target(path.c_str(), target) || target.rfind(slave_directory, 0) != 0)
        return {0, path + " exists and is no link a server left: name a path that is free (it is never replaced)"};
    // A slave's number is given again once it is free: the old link may
    // lead to the slave just made, which this process holds itself.
    if (target != slave && served(target, status))
        return {0, path + " is the line of a server that still runs (it leads to " + target + ")"};
    stale = true;
    return {};
}

// The link at `path`, made in one step; a stale one is replaced in one step.
Failure place_link(const std::string& path, const std::string& slave, bool stale)
{
    if (!stale)
        return ::symlink(slave.c_str(), path.c_str()) == 0 ? Failure{} : Failure{-errno, path};
    std::string beside = path + ".kob-" + std::to_string(::getpid());
    ::unlink(beside.c_str()); // one left by an earlier process of this pid
    if (::symlink(slave.c_str(), beside.c_str()) == 0 && ::rename(beside.c_str(), path.c_str()) == 0)
        return {};
    Failure failure{-errno, path};
    ::unlink(beside.c_str());
    return failure;
}
} // namespace

bool pty_link_left_behind(const std::string& path, std::string& target)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && link_target(path.c_str(), target) &&
           target.rfind(slave_directory, 0) == 0 && !served(target, status);
}

std::unique_ptr<PtyLink> PtyLink::make(const std::string& given, const std::string& slave, Failure& failure)
{
    std::string path = absolute(given);
    if (path.size() >= sizeof signal_link_path || slave.size() >= sizeof signal_link_target) {
        failure = {0, path + ": too long a path"};
        return nullptr;
    }
    bool stale = false;
    failure = path_is_free(path, slave, stale);
    if (!failure.failed())
        failure = place_link(path, slave, stale);
    if (failure.failed())
        return nullptr;
    std::memcpy(signal_link_path, path.c_str(), path.size() + 1);
    std::memcpy(signal_link_target, slave.c_str(), slave.size() + 1);
    fatal_signals_install();
    static_cast<void>(fatal_cleanup_add(remove_link_on_signal)); // without room, a fatal signal leaves a stale link
    return std::unique_ptr<PtyLink>(new PtyLink(path, slave));
}

PtyLink::~PtyLink()
{
    signal_link_path[0] = '\0';
    remove_link_to(path_.c_str(), slave_.c_str());
}

#include "platform/host/uucp_lock.h"

#include "platform/base/unique_fd.h"
#include "platform/host/fatal_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {
constexpr char lock_prefix[] = "LCK..";
constexpr int attempts = 4;           // to take a lock that others take over at the same time
constexpr time_t being_written_s = 5; // a lock file without a PID younger than this is being written
constexpr size_t lock_bytes_read = 64;

// The lock files this process holds, for a handler of a fatal signal:
// set after the path is written, cleared before it changes.
constexpr size_t held_capacity = 4;
char held_paths[held_capacity][PATH_MAX];
volatile sig_atomic_t held[held_capacity];

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct LockFile {
    bool exists = false;
    bool has_pid = false;
    pid_t pid = 0;
    time_t modified = 0;
    // Which file it was and what it held, to tell it from one put in its
    // place since.
    dev_t device = 0;
    ino_t inode = 0;
    char bytes[lock_bytes_read] = {};
    size_t count = 0;

    bool same_as(const LockFile& other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode && count == other.count &&
               std::memcmp(bytes, other.bytes, count) == 0;
    }
};

void (*pause_before_takeover)(const std::string&) = nullptr;

// Async-signal-safe: open, read, fstat and close only (UniqueFd's).
LockFile read_lock_file(const char* path)
{
    LockFile found;
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        found.exists = errno != ENOENT;
        return found;
    }
    found.exists = true;
    ssize_t count;
    do
        count = ::read(fd.get(), found.bytes, sizeof found.bytes);
    while (count < 0 && errno == EINTR);
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0) {
        found.modified = status.st_mtime;
        found.device = status.st_dev;
        found.inode = status.st_ino;
    }
    found.count = count > 0 ? static_cast<size_t>(count) : 0;
    found.has_pid = count > 0 && uucp_lock_pid(found.bytes, found.count, found.pid);
    return found;
}

// Removes the lock file at `path` if it still names this process.
void remove_if_ours(const char* path)
{
    LockFile found = read_lock_file(path);
    if (found.has_pid && found.pid == ::getpid())
        ::unlink(path);
}

void remove_held_locks()
{
    for (size_t i = 0; i < held_capacity; ++i) {
        if (held[i])
            remove_if_ours(held_paths[i]);
    }
}

void remember_held(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;
    for (size_t i = 0; i < held_capacity; ++i) {
        if (held[i])
            continue;
        std::memcpy(held_paths[i], path.c_str(), path.size() + 1);
        held[i] = 1;
        return;
    }
}

void forget_held(const std::string& path)
{
    for (size_t i = 0; i < held_capacity; ++i) {
        if (held[i] && path == held_paths[i])
            held[i] = 0;
    }
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device names whose locks keep the device out: the device a link
// leads to first (the one taken), then the link's own.
std::vector<std::string> device_names(const std::string& device_path)
{
    std::vector<std::string> names;
    char resolved[PATH_MAX];
    if (::realpath(device_path.c_str(), resolved))
        names.push_back(base_name(resolved));
    std::string given = base_name(device_path);
    if (names.empty() || names.front() != given)
        names.push_back(given);
    return names;
}

// Who holds the lock at `path`, when someone else does: their PID, or 0
// for a lock still being written. -1 when it is free or stale; `found` is
// what was read.
pid_t other_holder(const std::string& path, LockFile& found)
{
    found = read_lock_file(path.c_str());
    if (!found.exists)
        return -1;
    if (!found.has_pid)
        return std::time(nullptr) - found.modified < being_written_s ? 0 : -1;
    if (found.pid == ::getpid() || !alive(found.pid))
        return -1;
    return found.pid;
}

pid_t other_holder(const std::string& path)
{
    LockFile found;
    return other_holder(path, found);
}

// Removes the stale lock at `lock`, but only the file `seen` was: another
// program may have taken it over since it was read, and its fresh lock
// must stay. The lock is first moved aside under a name of this process's
// own (a rename is whole: what it moves, no one else can change); what was
// moved is read again, and put back where it was unless it is the stale
// lock as seen. A third program that took the name while it was aside
// keeps it. 0 when the lock is gone or another is in its place (either
// way, look again), -errno when it cannot be moved.
int remove_stale(const std::string& lock, const LockFile& seen, const std::string& aside)
{
    if (pause_before_takeover)
        pause_before_takeover(lock);
    if (::rename(lock.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? 0 : -errno; // gone already: look again
    LockFile moved = read_lock_file(aside.c_str());
    if (!moved.same_as(seen) && ::link(aside.c_str(), lock.c_str()) != 0 && errno != EEXIST)
        static_cast<void>(::rename(aside.c_str(), lock.c_str())); // no hard links here
    ::unlink(aside.c_str());
    return 0;
}

UucpLock::Taking held_by(const std::string& path, pid_t holder)
{
    return {UucpLock::Outcome::held, path, holder, 0};
}

UucpLock::Taking not_writable(int error) { return {UucpLock::Outcome::not_writable, {}, 0, error}; }

// "   1234567\n": the PID as minicom and C-Kermit write it.
std::string pid_text()
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

// 0, or -errno (-EIO for a write cut short).
int write_all(int fd, const std::string& text)
{
    ssize_t written;
    do
        written = ::write(fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return -errno;
    return written == static_cast<ssize_t>(text.size()) ? 0 : -EIO;
}

// Creates `path` with this process's PID, failing when it exists: 0 or
// -errno.
int create_with_pid(const std::string& path)
{
    int error;
    {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valid())
            return -errno;
        error = write_all(fd.get(), pid_text());
    }
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

// `own` linked to `lock`, or where links are not possible `lock` made in
// its place: 0 or -errno.
int place_lock(const std::string& own, const std::string& lock, bool linkable)
{
    if (!linkable)
        return create_with_pid(lock);
    return ::link(own.c_str(), lock.c_str()) == 0 ? 0 : -errno;
}
} // namespace

std::string uucp_lock_directory()
{
    const char* chosen = std::getenv("KOB_LOCK_DIR");
    if (chosen && *chosen)
        return chosen;
    struct stat status {};
    if (::stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode))
        return "/run/lock";
    return "/var/lock";
}

bool uucp_lock_pid(const char* bytes, size_t count, pid_t& pid)
{
    // Four bytes with a NUL among them are a binary PID, however its other
    // bytes read: every PID below 2^24 has one ("6\t\0\0" is 2358).
    bool text = count != sizeof(int) || std::memchr(bytes, 0, count) == nullptr;
    for (size_t i = 0; i < count; ++i)
        text = text && (is_blank(bytes[i]) || is_digit(bytes[i]));
    if (!text) {
        if (count != sizeof(int))
            return false;
        int binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        pid = binary;
        return binary > 0;
    }
    size_t at = 0;
    while (at < count && is_blank(bytes[at]))
        ++at;
    long long value = 0;
    size_t digits = 0;
    for (; at < count && is_digit(bytes[at]) && digits < 10; ++at, ++digits)
        value = value * 10 + (bytes[at] - '0');
    while (at < count && is_blank(bytes[at]))
        ++at;
    if (digits == 0 || at != count || value <= 0 || value > INT_MAX)
        return false; // no number, or two of them, or one no PID can be
    pid = static_cast<pid_t>(value);
    return true;
}

namespace {
// Honoured also where no lock can be made here: a lock under any of the
// device's names holds it.
bool held_under_any_name(const std::vector<std::string>& names, const std::string& directory, UucpLock::Taking& taking)
{
    for (const std::string& name : names) {
        std::string other = directory + "/" + lock_prefix + name;
        pid_t holder = other_holder(other);
        if (holder >= 0) {
            taking = held_by(other, holder);
            return true;
        }
    }
    return false;
}

// Links `own` (our PID, written whole) into place as `lock`, taking over a
// stale lock on the way (moved `aside` first, so a fresh lock another
// program made meanwhile is never removed).
UucpLock::Taking link_into_place(const std::string& own, const std::string& lock, const std::string& aside)
{
    bool linkable = true;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int error = place_lock(own, lock, linkable);
        if (error == 0)
            return {};
        if (error != -EEXIST) {
            if (linkable && (error == -EPERM || error == -ENOTSUP || error == -EOPNOTSUPP || error == -ENOSYS)) {
                linkable = false; // a file system without hard links
                --attempt;
                continue;
            }
            return not_writable(error);
        }
        LockFile seen;
        pid_t holder = other_holder(lock, seen);
        if (holder >= 0)
            return held_by(lock, holder);
        // Stale, or ours from before: away with it, then try again (another
        // taker may be quicker, and then holds it).
        if (seen.exists) {
            if (int moved = remove_stale(lock, seen, aside); moved != 0)
                return not_writable(moved);
        }
    }
    return held_by(lock, -1); // taken over by another program at the same time, every time
}
} // namespace

UucpLock::Taking UucpLock::take(const std::string& device_path, const std::string& directory)
{
    release();
    std::vector<std::string> names = device_names(device_path);
    std::string lock = directory + "/" + lock_prefix + names.front();
    Taking taking;
    if (held_under_any_name(names, directory, taking))
        return taking;
    // Our PID in a file of our own, linked into place whole.
    std::string own = directory + "/LTMP." + std::to_string(::getpid());
    std::string aside = own + ".stale";
    ::unlink(own.c_str()); // left by an earlier process that had this PID
    ::unlink(aside.c_str());
    if (int created = create_with_pid(own); created < 0)
        return not_writable(created);
    taking = link_into_place(own, lock, aside);
    ::unlink(own.c_str());
    if (taking.outcome == Outcome::taken) {
        path_ = lock;
        remember_held(path_);
        static_cast<void>(fatal_cleanup_add(remove_held_locks)); // without room, a fatal signal leaves a stale lock
    }
    return taking;
}

void uucp_lock_pause_before_takeover(void (*pause)(const std::string& lock_path)) { pause_before_takeover = pause; }

void UucpLock::release()
{
    if (path_.empty())
        return;
    forget_held(path_);
    remove_if_ours(path_.c_str());
    path_.clear();
}

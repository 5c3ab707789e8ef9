// The host file a get writes, put in place only when it is whole.

#include "kobc/kobc_local_file.h"

#include "kobc/os_local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kobc {

namespace {
constexpr size_t flush_size = 64 * 1024;

mode_t current_umask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool write_all(int fd, const uint8_t* data, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t written = ::write(fd, data + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string with_reason(const std::string& subject, int error) { return subject + ": " + std::strerror(error); }
} // namespace

bool sync_folder(const std::string& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int synced = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    // A file system that cannot sync a folder (EINVAL) keeps its entries
    // its own way; there is nothing more to ask of it.
    return synced == 0 || errno == EINVAL;
}

bool LocalFile::open(const std::string& target, std::string& reason)
{
    target_ = target;
    if (target == "-") {
        to_stdout_ = true;
        return true;
    }
    size_t slash = target.rfind('/');
    directory_ = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int opened = open_unnamed_file(directory_.c_str());
    if (opened < 0)
        opened = make_named_temporary(reason);
    if (opened >= 0)
        file_.reset(opened);
    return file_.valid();
}

bool LocalFile::open_part(const std::string& target, bool resume, std::string& reason)
{
    if (target == "-")
        return open(target, reason);
    target_ = target;
    size_t slash = target.rfind('/');
    directory_ = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    temporary_ = target + ".part";
    file_.reset(::open(temporary_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resume ? 0 : O_TRUNC), 0600));
    struct stat status {};
    bool usable = file_.valid() && ::fstat(file_.get(), &status) == 0;
    if (usable && !S_ISREG(status.st_mode))
        errno = EINVAL;
    if (!usable || !S_ISREG(status.st_mode) || ::lseek(file_.get(), 0, SEEK_END) != status.st_size) {
        reason = with_reason(temporary_, errno);
        file_.reset();
        temporary_.clear();
        return false;
    }
    keep_part_ = true;
    part_length_ = static_cast<uint64_t>(status.st_size);
    return true;
}

bool LocalFile::part_tail(size_t count, std::vector<uint8_t>& tail) const
{
    count = static_cast<size_t>(std::min<uint64_t>(count, part_length_));
    tail.resize(count);
    ssize_t got = ::pread(file_.get(), tail.data(), count, static_cast<off_t>(part_length_ - count));
    return got == static_cast<ssize_t>(count);
}

bool LocalFile::restart_part(std::string& reason)
{
    buffer_.clear();
    part_length_ = 0;
    if (::ftruncate(file_.get(), 0) == 0 && ::lseek(file_.get(), 0, SEEK_SET) == 0)
        return true;
    reason = with_reason(temporary_, errno);
    return false;
}

void LocalFile::discard_part()
{
    keep_part_ = false;
    discard();
}

bool LocalFile::write(const uint8_t* data, size_t count)
{
    buffer_.insert(buffer_.end(), data, data + count);
    return buffer_.size() < flush_size || flush();
}

bool LocalFile::flush()
{
    if (!write_all(to_stdout_ ? STDOUT_FILENO : file_.get(), buffer_.data(), buffer_.size())) {
        errno_ = errno;
        return false;
    }
    buffer_.clear();
    return true;
}

std::string LocalFile::failure() const { return with_reason(target_, errno_); }

void LocalFile::discard()
{
    if (keep_part_ && file_.valid()) {
        // What came stays for a later get -c, on the disk.
        flush();
        ::fsync(file_.get());
        file_.reset();
        sync_folder(directory_);
        temporary_.clear();
    }
    buffer_.clear();
    if (file_.valid()) {
        file_.reset();
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
    }
    to_stdout_ = false; // standard output is let go of, never closed
    temporary_.clear();
}

bool LocalFile::commit(const std::time_t* modified, std::string& reason)
{
    if (!flush()) {
        reason = failure();
        return false;
    }
    if (to_stdout_)
        return true;
    if (!finish_file(modified, reason) || !link_into_place(reason)) {
        discard();
        return false;
    }
    file_.reset();
    temporary_.clear();
    if (!sync_folder(directory_)) {
        reason = with_reason(target_ + " is in place, but its folder could not be flushed to the disk", errno);
        return false;
    }
    return true;
}

// The mode a new file gets from the umask, as one made by cp would, the
// date, and the data on the disk before the file has a name.
bool LocalFile::finish_file(const std::time_t* modified, std::string& reason)
{
    bool ok = ::fchmod(file_.get(), 0666 & ~current_umask()) == 0;
    if (ok && modified) {
        timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = *modified;
        ok = ::futimens(file_.get(), times) == 0;
    }
    ok = ok && ::fsync(file_.get()) == 0;
    if (!ok)
        reason = with_reason(target_, errno);
    return ok;
}

// A new file named .kobc-XXXXXX in the target's folder.
int LocalFile::make_named_temporary(std::string& reason)
{
    std::string pattern = directory_ + (directory_.back() == '/' ? "" : "/") + ".kobc-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = make_private_temporary(buffer.data());
    if (fd < 0) {
        reason = "cannot write in " + directory_ + ": " + std::strerror(errno);
        return -1;
    }
    temporary_ = buffer.data();
    return fd;
}

// Gives the unnamed file the name `name`; false with errno set.
bool LocalFile::link_as(const std::string& name)
{
    int named = name_unnamed_file(file_.get(), name.c_str());
    if (named == 0)
        return true;
    errno = -named;
    return false;
}

// A free target takes the unnamed file's link at once; one that is there is
// replaced by a rename from a temporary name (a link never replaces).
bool LocalFile::link_into_place(std::string& reason)
{
    if (temporary_.empty()) {
        if (link_as(target_))
            return true;
        if (errno != EEXIST)
            return copy_into_named(reason) && link_into_place(reason);
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            UniqueFd reserved(make_named_temporary(reason));
            if (!reserved.valid())
                return false;
            reserved.reset();
            ::unlink(temporary_.c_str()); // the name only, for the link
            if (!link_as(temporary_)) {
                bool taken = errno == EEXIST; // meanwhile, by another
                temporary_.clear();
                if (!taken)
                    return copy_into_named(reason) && link_into_place(reason);
                if (attempt == 100) {
                    reason = "cannot name a temporary file in " + directory_;
                    return false;
                }
            }
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        reason = with_reason(target_, errno);
        return false;
    }
    temporary_.clear();
    return true;
}

// Where the unnamed file cannot be linked, its data goes into a named one.
bool LocalFile::copy_into_named(std::string& reason)
{
    UniqueFd named(make_named_temporary(reason));
    if (!named.valid())
        return false;
    uint8_t chunk[64 * 1024];
    for (off_t at = 0;;) {
        ssize_t got = ::pread(file_.get(), chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        if (got < 0 || !write_all(named.get(), chunk, static_cast<size_t>(got))) {
            reason = with_reason(target_, errno);
            return false; // discard() removes the named temporary
        }
        at += got;
    }
    struct stat status {};
    ::fstat(file_.get(), &status);
    ::fchmod(named.get(), status.st_mode & 07777);
    timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    bool ok = ::futimens(named.get(), times) == 0 && ::fsync(named.get()) == 0;
    file_ = std::move(named);
    if (!ok)
        reason = with_reason(target_, errno);
    return ok;
}

} // namespace kobc

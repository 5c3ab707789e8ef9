// The host file a get writes, put in place only when it is whole.

#include "kobc/kobc_local_file.h"

#include "kobc/os_local_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kobc {

namespace {
constexpr size_t flush_size = 64 * 1024;

std::string with_reason(const std::string& subject, int error) { return subject + ": " + std::strerror(error); }

// The folder a target goes into, as its name gives it.
std::string folder_of(const std::string& target)
{
    size_t slash = target.size();
    while (slash > 0 && !is_local_separator(target[slash - 1]))
        --slash;
    return slash == 0 ? "." : target.substr(0, slash);
}

// A seam answer as a truth, errno set where it failed.
bool done(int answer)
{
    if (answer < 0)
        errno = -answer;
    return answer >= 0;
}
} // namespace

bool sync_folder(const std::string& folder) { return done(sync_local_folder(folder)); }

bool LocalFile::open(const std::string& target, std::string& reason)
{
    target_ = target;
    if (target == "-") {
        to_stdout_ = true;
        return true;
    }
    directory_ = folder_of(target);
    LocalFileHandle opened = open_unnamed_file(directory_.c_str());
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
    directory_ = folder_of(target);
    temporary_ = target + ".part";
    LocalFileHandle opened = open_local_file(temporary_, LocalOpen::update);
    if (opened >= 0)
        file_.reset(opened);
    LocalStatus status;
    int error = opened < 0 ? static_cast<int>(-opened) : -local_file_status(file_.get(), status);
    if (error == 0 && status.kind != LocalKind::regular)
        error = EINVAL;
    if (error == 0 && !resume)
        error = -truncate_local_file(file_.get(), 0);
    uint64_t length = resume ? status.size : 0;
    if (error == 0)
        error = -seek_local_file(file_.get(), length);
    if (error != 0) {
        reason = with_reason(temporary_, error);
        file_.reset();
        temporary_.clear();
        return false;
    }
    keep_part_ = true;
    part_length_ = length;
    return true;
}

bool LocalFile::part_tail(size_t count, std::vector<uint8_t>& tail) const
{
    count = static_cast<size_t>(std::min<uint64_t>(count, part_length_));
    tail.resize(count);
    long long got = read_local_file_at(file_.get(), tail.data(), count, part_length_ - count);
    if (got < 0)
        errno = static_cast<int>(-got);
    else if (got != static_cast<long long>(count))
        errno = EIO;
    return got == static_cast<long long>(count);
}

bool LocalFile::restart_part(std::string& reason)
{
    buffer_.clear();
    part_length_ = 0;
    if (done(truncate_local_file(file_.get(), 0)) && done(seek_local_file(file_.get(), 0)))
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
    LocalFileHandle to = to_stdout_ ? local_standard_output() : file_.get();
    if (int written = write_local_file(to, buffer_.data(), buffer_.size()); written < 0) {
        errno_ = -written;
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
        (void)flush_local_file(file_.get());
        file_.reset();
        sync_folder(directory_);
        temporary_.clear();
    }
    buffer_.clear();
    if (file_.valid()) {
        file_.reset();
        if (!temporary_.empty())
            (void)remove_local_file(temporary_);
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
    bool ok = done(give_local_permissions(file_.get(), new_local_file_permissions()));
    if (ok && modified)
        ok = done(date_local_file(file_.get(), *modified, 0));
    ok = ok && done(flush_local_file(file_.get()));
    if (!ok)
        reason = with_reason(target_, errno);
    return ok;
}

// A new file named .kobc-XXXXXX in the target's folder.
LocalFileHandle LocalFile::make_named_temporary(std::string& reason)
{
    std::string pattern = directory_ + (is_local_separator(directory_.back()) ? "" : "/") + ".kobc-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    LocalFileHandle made = make_private_temporary(buffer.data());
    if (made < 0) {
        reason = "cannot write in " + directory_ + ": " + std::strerror(static_cast<int>(-made));
        return -1;
    }
    temporary_ = buffer.data();
    return made;
}

// Gives the unnamed file the name `name`; false with errno set.
bool LocalFile::link_as(const std::string& name)
{
    return done(name_unnamed_file(file_.get(), name.c_str()));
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
            LocalFileHandle reserved = make_named_temporary(reason);
            if (reserved < 0)
                return false;
            close_local_file(reserved);
            (void)remove_local_file(temporary_); // the name only, for the link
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
    if (int renamed = rename_local_file(temporary_, target_, LocalReplace::yes); renamed < 0) {
        reason = with_reason(target_, -renamed);
        return false;
    }
    temporary_.clear();
    return true;
}

// Where the unnamed file cannot be linked, its data goes into a named one.
bool LocalFile::copy_into_named(std::string& reason)
{
    LocalFileHandle named = make_named_temporary(reason);
    if (named < 0)
        return false;
    uint8_t chunk[64 * 1024];
    int error = 0;
    for (uint64_t at = 0; error == 0;) {
        long long got = read_local_file_at(file_.get(), chunk, sizeof chunk, at);
        if (got == 0)
            break;
        error = got < 0 ? static_cast<int>(-got) : -write_local_file(named, chunk, static_cast<size_t>(got));
        at += static_cast<uint64_t>(std::max(got, 0LL));
    }
    LocalStatus status;
    if (error == 0)
        error = -local_file_status(file_.get(), status);
    if (error == 0) {
        (void)give_local_permissions(named, status.permissions);
        error = -date_local_file(named, status.modified_seconds, status.modified_nanoseconds);
    }
    if (error == 0)
        error = -flush_local_file(named);
    file_.reset(named); // discard() removes the named temporary
    if (error != 0)
        reason = with_reason(target_, error);
    return error == 0;
}

} // namespace kobc

#pragma once
// A file the server must take as younger than another: the server orders
// two files by birth time, then by inode number, and a file system stamps
// births with a clock that may tick only every few milliseconds, so two
// files made one after the other can be equally old. The file is made
// again until it is younger.

#include "support/host_backends.h"
#include "support/wait_until.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace test_support {

struct FileAge {
    bool birth_known = false;
    int64_t birth_ns = 0;
    uint64_t inode = 0;
};

inline FileAge file_age(const std::string& path)
{
    FileAge age;
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &status) != 0)
        return age;
    age.inode = status.stx_ino;
    // The POSIX backends know no birth time: the inode alone decides there.
    age.birth_known = linux_backends && (status.stx_mask & STATX_BTIME) != 0;
    age.birth_ns = int64_t{status.stx_btime.tv_sec} * 1'000'000'000 + status.stx_btime.tv_nsec;
    return age;
}

inline bool younger_than(const FileAge& younger, const FileAge& older)
{
    if (younger.birth_known && older.birth_known && younger.birth_ns != older.birth_ns)
        return younger.birth_ns > older.birth_ns;
    return younger.inode > older.inode;
}

// Makes the file `path` with `content` (or the directory, when `directory`),
// younger than the entry at `older_path`. False when it never was.
//
// Each try is made beside the older entry and renamed into place, which
// keeps both its birth and its inode: where the inode alone decides (the
// POSIX backends), a file system that numbers each directory's inodes from
// a range of its own (ext4's block groups) might never give a file made in
// another directory a higher one.
inline bool make_younger(const std::string& older_path, const std::string& path, const std::string& content = "",
                         bool directory = false)
{
    FileAge older = file_age(older_path);
    std::string beside = older_path.substr(0, older_path.rfind('/') + 1);
    unsigned attempts = 0;
    return wait_until(5000, [&] {
        // Dot names, which no listing shows: a try that was not younger
        // stays, so that the next one gets another inode.
        std::string attempt = beside + ".younger-" + std::to_string(attempts++);
        if (directory) {
            if (::mkdir(attempt.c_str(), 0755) != 0)
                return false;
        } else {
            int fd = ::open(attempt.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return false;
            bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            ::close(fd);
            if (!written)
                return false;
        }
        return younger_than(file_age(attempt), older) && ::rename(attempt.c_str(), path.c_str()) == 0;
    });
}

} // namespace test_support

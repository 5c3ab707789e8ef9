#pragma once
// Everything of a host tree that a request could change, to compare before
// and after: per entry (by its path below the top, "" for the top itself)
// its type and mode, size, modification time to the nanosecond, DOS
// attributes and a file's contents.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <map>
#include <string>

namespace test_support {

using TreeSnapshot = std::map<std::string, std::string>;

inline void snapshot_into(const std::string& top, const std::string& below, TreeSnapshot& snapshot)
{
    std::string path = below.empty() ? top : top + "/" + below;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    std::string record = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    char attribute[64];
    ssize_t length = ::lgetxattr(path.c_str(), "user.DOSATTRIB", attribute, sizeof attribute);
    if (length > 0)
        record += " attr " + std::string(attribute, static_cast<size_t>(length));
    if (S_ISREG(status.st_mode)) {
        record += " [";
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                record.append(buffer, got);
            std::fclose(file);
        }
        record += "]";
    }
    snapshot[below] = record;
    if (!S_ISDIR(status.st_mode))
        return;
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            snapshot_into(top, below.empty() ? name : below + "/" + name, snapshot);
    }
    ::closedir(directory);
}

inline TreeSnapshot snapshot_of(const std::string& top)
{
    TreeSnapshot snapshot;
    snapshot_into(top, "", snapshot);
    return snapshot;
}

// The entries of `after` that differ from `before`, one a line; empty when none.
inline std::string snapshot_differences(const TreeSnapshot& before, const TreeSnapshot& after)
{
    std::string differences;
    for (const auto& [name, record] : before) {
        auto found = after.find(name);
        if (found == after.end())
            differences += "  " + name + ": gone\n";
        else if (found->second != record)
            differences += "  " + name + ": was " + record + ", is " + found->second + "\n";
    }
    for (const auto& [name, record] : after) {
        if (!before.count(name))
            differences += "  " + name + ": new\n";
    }
    return differences;
}

} // namespace test_support

// Host files and folders through the host-file seam.

#include "kobc/kobc_host_tree.h"

#include <cerrno>
#include <cstring>

namespace kobc {

// Puts the local file calls behind simple answers: a bool, a size or a path, with a reason text
// where listing, reading or removing fails. The status queries answer false for any error, so a
// caller cannot tell a missing path from one it may not examine. remove_host_tree builds on the
// others, using is_host_kind to choose between folder and file and list_host_paths for the paths
// it descends into.
bool host_entry_exists(const std::string& path, LocalFollow follow)
{
    LocalStatus status;
    return local_path_status(path, follow, status) == 0;
}

bool is_host_kind(const std::string& path, LocalKind kind, LocalFollow follow)
{
    LocalStatus status;
    return local_path_status(path, follow, status) == 0 && status.kind == kind;
}

uint64_t host_file_size(const std::string& path)
{
    LocalStatus status;
    // UINT64_MAX stands for "no size", so callers must test for it before doing sums.
    if (local_path_status(path, LocalFollow::target, status) != 0 || status.kind != LocalKind::regular)
        return UINT64_MAX;
    return status.size;
}

std::string host_parent_folder(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && is_local_separator(path[end - 1]))
        --end;
    size_t slash = end;
    while (slash > 0 && !is_local_separator(path[slash - 1]))
        --slash;
    if (slash == 0)
        return end == 1 && is_local_separator(path[0]) ? path.substr(0, 1) : "";
    while (slash > 1 && is_local_separator(path[slash - 2]))
        --slash;
    // "a/b/" loses its last separator, the scan stops behind "a/", and "a" is returned; "/usr"
    // stops at 1 and keeps its root "/".
    return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

bool list_host_paths(const std::string& folder, std::vector<std::string>& paths, std::string& reason)
{
    std::vector<LocalEntry> entries;
    if (int listed = list_local_folder(folder, entries); listed < 0) {
        reason = std::strerror(-listed);
        return false;
    }
    // As std::filesystem joins them: "./NAME" for ".", no second '/'.
    std::string prefix = folder.empty() || is_local_separator(folder.back()) ? folder : folder + "/";
    for (const LocalEntry& entry : entries)
        paths.push_back(prefix + entry.name);
    return true;
}

bool read_host_file(const std::string& path, std::string& data, std::string& reason)
{
    OwnedLocalFile file(open_local_file(path, LocalOpen::read));
    if (!file.valid()) {
        reason = std::strerror(static_cast<int>(-file.get()));
        return false;
    }
    LocalStatus status;
    // Asks the open handle, not the path, so the file checked is the one read even if the name is
    // replaced meanwhile.
    if (local_file_status(file.get(), status) != 0 || status.kind != LocalKind::regular) {
        reason = "not a regular file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        long long got = read_local_file(file.get(), buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            reason = std::strerror(static_cast<int>(-got));
            return false;
        }
        // Appends to what the caller passed in, and a read error later on leaves the bytes
        // gathered so far in place.
        data.append(buffer, static_cast<size_t>(got));
    }
}

bool remove_host_tree(const std::string& path, std::string& reason)
{
    // Links are not followed, so a link to a folder is removed as a link and the folder it points
    // to keeps its contents.
    if (is_host_kind(path, LocalKind::directory, LocalFollow::link)) {
        std::vector<std::string> inside;
        if (!list_host_paths(path, inside, reason))
            return false;
        for (const std::string& one : inside) {
            if (!remove_host_tree(one, reason))
                return false;
        }
        if (int removed = remove_local_folder(path); removed < 0) {
            reason = std::strerror(-removed);
            return false;
        }
        return true;
    }
    // A file already gone counts as removed.
    if (int removed = remove_local_file(path); removed < 0 && removed != -ENOENT) {
        reason = std::strerror(-removed);
        return false;
    }
    return true;
}

} // namespace kobc

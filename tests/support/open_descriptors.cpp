/*
 * Lists a process's descriptors by walking its fd folder and reading where each link leads.
 */
#include "support/open_descriptors.h"

#include <algorithm>
#include <filesystem>

std::vector<OpenDescriptor> open_descriptors(pid_t pid)
{
    std::string folder = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    std::vector<OpenDescriptor> found;
    std::error_code ignored;
    // A folder that cannot be opened gives the end iterator, so the list comes back empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::error_code unreadable;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        found.push_back({entry.path().filename().string(), unreadable ? "?" : target.string()});
    }
    // As text, "10" sorts before "2".
    std::sort(found.begin(), found.end(),
              [](const OpenDescriptor& a, const OpenDescriptor& b) { return a.number < b.number; });
    return found;
}

#include "platform/dos/dos_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

// Closes the directory stream on every way out.
class DirectoryStream {
public:
    explicit DirectoryStream(const std::string& path) : stream_(::opendir(path.c_str())) {}
    ~DirectoryStream()
    {
        if (stream_)
            ::closedir(stream_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    DIR* get() const { return stream_; }

private:
    DIR* stream_;
};

enum class EntryKind : uint8_t { file, directory, other };

EntryKind kind_of(DIR* stream, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return EntryKind::file;
    case DT_DIR:
        return EntryKind::directory;
    case DT_LNK:
    case DT_UNKNOWN:
        break; // the type of what it points at, or one the file system did not say
    default:
        return EntryKind::other;
    }
    struct stat status {};
    if (::fstatat(::dirfd(stream), entry.d_name, &status, 0) != 0)
        return EntryKind::other; // a dangling link
    if (S_ISREG(status.st_mode))
        return EntryKind::file;
    if (S_ISDIR(status.st_mode))
        return EntryKind::directory;
    return EntryKind::other;
}

} // namespace

bool list_visible_entries(const std::string& host_directory, std::vector<VisibleEntry>& entries)
{
    entries.clear();
    DirectoryStream stream(host_directory);
    if (!stream.get())
        return false;

    std::vector<VisibleEntry> candidates;
    for (;;) {
        errno = 0; // readdir tells an error from the end only through errno
        const dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                return false;
            break;
        }
        std::string host_name = entry->d_name;
        if (host_name == "." || host_name == "..")
            continue; // DOS lists its own "." and ".." where it has them
        std::string dos_name;
        if (!host_name_to_dos(host_name, dos_name))
            continue; // no form in code page 932: invisible
        if (!valid_short_name(dos_name))
            continue; // not an 8.3 name: invisible, as a long name is to DOS
        EntryKind kind = kind_of(stream.get(), *entry);
        if (kind == EntryKind::other)
            continue; // DOS knows files and directories only
        VisibleEntry visible;
        visible.host_name = std::move(host_name);
        visible.dos_name = dos_upper(dos_name);
        visible.packed = pack_short_name(visible.dos_name);
        visible.directory = kind == EntryKind::directory;
        candidates.push_back(std::move(visible));
    }

    std::sort(candidates.begin(), candidates.end(),
              [](const VisibleEntry& a, const VisibleEntry& b) { return a.host_name < b.host_name; });
    std::set<PackedDosName> taken;
    for (VisibleEntry& candidate : candidates) {
        if (!taken.insert(candidate.packed).second)
            continue; // a DOS name an earlier host name already gives: invisible
        entries.push_back(std::move(candidate));
    }
    std::sort(entries.begin(), entries.end(),
              [](const VisibleEntry& a, const VisibleEntry& b) { return a.packed < b.packed; });
    return true;
}

const VisibleEntry* find_visible_entry(const std::vector<VisibleEntry>& entries, const PackedDosName& packed)
{
    auto found = std::lower_bound(entries.begin(), entries.end(), packed,
                                  [](const VisibleEntry& entry, const PackedDosName& key) { return entry.packed < key; });
    if (found == entries.end() || found->packed != packed)
        return nullptr;
    return &*found;
}

std::string host_path_join(const std::string& host_directory, const std::string& name)
{
    if (!host_directory.empty() && host_directory.back() == '/')
        return host_directory + name;
    return host_directory + "/" + name;
}

#include "platform/dos/dos_listing.h"

#include "platform/dos/dos_aliases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

// Closes the directory stream (and its descriptor) on every way out.
class DirectoryStream {
public:
    explicit DirectoryStream(int fd) : stream_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !stream_)
            ::close(fd);
    }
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

EntryKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return EntryKind::directory;
    return EntryKind::other;
}

// What a link points at, when that lies beneath the root and may be served.
EntryKind kind_of_link(const BeneathRoot& root, std::string_view relative, std::string_view name,
                       const ListingRules& rules)
{
    UniqueFd target(open_beneath(root, join_relative(relative, name), O_PATH, 0, rules.resolve_by));
    if (!target.valid())
        return EntryKind::other; // dangling, or leading out of the served directory
    struct stat status {};
    if (check_reachable(target.get(), status) != 0)
        return EntryKind::other;
    return kind_of_mode(status.st_mode);
}

struct Candidate {
    VisibleEntry entry;
    bool real = false; // its own name is an 8.3 name
};

} // namespace

bool list_visible_entries(const BeneathRoot& root, std::string_view relative, const ListingRules& rules,
                          std::vector<VisibleEntry>& entries)
{
    entries.clear();
    int fd = open_beneath(root, relative, O_RDONLY | O_DIRECTORY, 0, rules.resolve_by);
    if (fd < 0) {
        errno = -fd;
        return false;
    }
    if (pseudo_file_system(fd)) {
        ::close(fd);
        errno = ENOENT; // the kernel's own directories are not served
        return false;
    }
    DirectoryStream stream(fd);
    if (!stream.get())
        return false;

    std::vector<Candidate> candidates;
    for (;;) {
        errno = 0; // readdir tells an error from the end only through errno
        const dirent* found = ::readdir(stream.get());
        if (!found) {
            if (errno != 0)
                return false;
            break;
        }
        std::string_view host_name = found->d_name;
        if (host_name == "." || host_name == "..")
            continue; // DOS lists its own "." and ".." where it has them
        if (host_name[0] == '.' && !rules.dot_files)
            continue; // the host's hidden files: keys and settings are not the client's
        EntryKind kind = EntryKind::other;
        bool link = false;
        switch (found->d_type) {
        case DT_REG:
            kind = EntryKind::file;
            break;
        case DT_DIR:
            kind = EntryKind::directory;
            break;
        case DT_LNK:
            link = true;
            break;
        case DT_UNKNOWN: { // a file system that does not say: ask
            struct stat status {};
            if (::fstatat(::dirfd(stream.get()), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the directory was read
            link = S_ISLNK(status.st_mode);
            kind = kind_of_mode(status.st_mode);
            break;
        }
        default:
            break;
        }
        if (link)
            kind = kind_of_link(root, relative, host_name, rules);
        if (kind == EntryKind::other)
            continue; // DOS knows files and directories only
        Candidate candidate;
        candidate.entry.host_name = std::string(host_name);
        candidate.entry.directory = kind == EntryKind::directory;
        candidate.entry.link = link;
        std::string dos_name;
        if (host_name_to_dos(host_name, dos_name) && valid_short_name(dos_name)) {
            candidate.entry.dos_name = dos_upper(dos_name);
            candidate.entry.packed = pack_short_name(candidate.entry.dos_name);
            candidate.real = true;
        }
        candidates.push_back(std::move(candidate));
    }

    // Host byte order decides every tie, so the outcome never depends on the
    // order in which the file system hands out its entries.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.entry.host_name < b.entry.host_name; });
    std::set<PackedDosName> taken;
    for (Candidate& candidate : candidates) {
        if (candidate.real && !taken.insert(candidate.entry.packed).second)
            candidate.real = false; // the case twin of an earlier name: it gets an alias
    }
    for (Candidate& candidate : candidates) {
        if (!candidate.real) {
            for (unsigned attempt = 0;; ++attempt) {
                std::string alias = dos_alias(candidate.entry.host_name, attempt);
                PackedDosName packed = pack_short_name(alias);
                if (taken.insert(packed).second) {
                    candidate.entry.dos_name = std::move(alias);
                    candidate.entry.packed = packed;
                    candidate.entry.alias = true;
                    break;
                }
            }
        }
        entries.push_back(std::move(candidate.entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const VisibleEntry& a, const VisibleEntry& b) { return a.packed < b.packed; });
    return true;
}

std::string VisibleEntry::directory_name() const
{
    std::string name;
    if (alias || !host_name_to_dos(host_name, name))
        return dos_name;
    return name;
}

const VisibleEntry* find_visible_entry(const std::vector<VisibleEntry>& entries, const PackedDosName& packed)
{
    auto found = std::lower_bound(entries.begin(), entries.end(), packed,
                                  [](const VisibleEntry& entry, const PackedDosName& key) { return entry.packed < key; });
    if (found == entries.end() || found->packed != packed)
        return nullptr;
    return &*found;
}

const VisibleEntry* find_component(const std::vector<VisibleEntry>& entries, std::string_view component)
{
    // The host name written out whole is the most exact: it reaches its own
    // entry, also the case twin that is listed under an alias.
    std::string host_name;
    if (dos_name_to_host(component, host_name)) {
        for (const VisibleEntry& entry : entries) {
            if (entry.host_name == host_name)
                return &entry;
        }
    }
    std::string name = dos_upper(drop_trailing_dot(component));
    if (!valid_short_name(name))
        return nullptr;
    return find_visible_entry(entries, pack_short_name(name));
}

std::string host_path_join(const std::string& host_directory, const std::string& name)
{
    if (!host_directory.empty() && host_directory.back() == '/')
        return host_directory + name;
    return host_directory + "/" + name;
}

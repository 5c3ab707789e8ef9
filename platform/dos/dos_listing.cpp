#include "platform/dos/dos_listing.h"

#include "platform/dos/dos_aliases.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr size_t read_buffer_size = 32768; // getdents64 records, as readdir's own buffer

EntryKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return EntryKind::directory;
    return EntryKind::other;
}

// A packed name as two numbers whose order is the order of its bytes.
struct PackedKey {
    uint64_t high = 0; // bytes 0-7
    uint32_t low = 0;  // bytes 8-10

    explicit PackedKey(const PackedDosName& packed)
    {
        for (size_t i = 0; i < 8; ++i)
            high = high << 8 | packed[i];
        for (size_t i = 8; i < packed.size(); ++i)
            low = low << 8 | packed[i];
    }
    PackedKey() = default;
    bool operator==(const PackedKey&) const = default;
    bool operator<(const PackedKey& other) const { return high != other.high ? high < other.high : low < other.low; }
};

// The packed names given out so far in one directory: open addressing in
// one array, as a listing of thousands of names asks it thousands of times.
// A packed name is padded with spaces, so no key is zero: zero marks a free
// slot.
class PackedNameSet {
public:
    explicit PackedNameSet(size_t expected)
    {
        size_t size = 16;
        while (size < expected * 2)
            size *= 2;
        slots_.resize(size);
    }

    // False when the name was there already.
    bool insert(const PackedDosName& packed) { return insert(PackedKey(packed)); }

private:
    bool insert(const PackedKey& key)
    {
        size_t mask = slots_.size() - 1;
        for (size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot].high == 0) {
                slots_[slot] = key;
                if (++count_ * 2 > slots_.size())
                    grow();
                return true;
            }
            if (slots_[slot] == key)
                return false;
        }
    }

    static size_t hash(const PackedKey& key)
    {
        uint64_t hash = (key.high ^ (uint64_t{key.low} * 0x9E3779B97F4A7C15)) * 0xFF51AFD7ED558CCD;
        return static_cast<size_t>(hash ^ (hash >> 32));
    }

    void grow()
    {
        std::vector<PackedKey> slots = std::move(slots_);
        slots_.assign(slots.size() * 2, {});
        count_ = 0;
        for (const PackedKey& key : slots) {
            if (key.high != 0)
                insert(key);
        }
    }

    std::vector<PackedKey> slots_;
    size_t count_ = 0;
};

struct Candidate {
    uint32_t name_offset;
    uint8_t name_length;
    bool directory;
    bool link;
    bool real; // its own name is an 8.3 name
    PackedDosName packed;
};

} // namespace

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

bool read_directory_listing(const BeneathRoot& root, std::string_view relative, int directory_fd,
                            const ListingRules& rules, const timespec& read_at, DirectoryListing& listing)
{
    listing = DirectoryListing();
    listing.read_at_ = read_at;
    if (::fstat(directory_fd, &listing.status_) != 0)
        return false;

    std::vector<Candidate> candidates;
    std::string names;
    std::string dos_name;
    std::unique_ptr<char[]> buffer(new char[read_buffer_size]);
    for (;;) {
        ssize_t got = ::getdents64(directory_fd, buffer.get(), read_buffer_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* found = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += found->d_reclen;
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
                if (::fstatat(directory_fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since the directory was read
                link = S_ISLNK(status.st_mode);
                kind = kind_of_mode(status.st_mode);
                break;
            }
            default:
                break;
            }
            if (link) {
                kind = kind_of_link(root, relative, host_name, rules);
                listing.links_.push_back({std::string(host_name), kind});
            }
            if (kind == EntryKind::other)
                continue; // DOS knows files and directories only
            Candidate candidate{static_cast<uint32_t>(names.size()), static_cast<uint8_t>(host_name.size()),
                                kind == EntryKind::directory, link, false, {}};
            names.append(host_name);
            if (host_name_to_dos(host_name, dos_name) && valid_short_name(dos_name)) {
                candidate.packed = pack_short_name(dos_upper(dos_name));
                candidate.real = true;
            }
            candidates.push_back(candidate);
        }
    }

    // Host byte order decides every tie, so the outcome never depends on the
    // order in which the file system hands out its entries.
    auto name_of = [&names](const Candidate& candidate) {
        return std::string_view(names).substr(candidate.name_offset, candidate.name_length);
    };
    std::sort(candidates.begin(), candidates.end(),
              [&](const Candidate& a, const Candidate& b) { return name_of(a) < name_of(b); });
    PackedNameSet taken(candidates.size());
    for (Candidate& candidate : candidates) {
        if (candidate.real && !taken.insert(candidate.packed))
            candidate.real = false; // the case twin of an earlier name: it gets an alias
    }

    std::vector<DirectoryListing::Entry> in_host_order;
    in_host_order.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        uint8_t flags = (candidate.directory ? DirectoryListing::directory_flag : 0) |
                        (candidate.link ? DirectoryListing::link_flag : 0);
        if (!candidate.real) {
            AliasSequence aliases(name_of(candidate));
            for (unsigned attempt = 0;; ++attempt) {
                PackedDosName packed = aliases.packed(attempt);
                if (taken.insert(packed)) {
                    candidate.packed = packed;
                    flags |= DirectoryListing::alias_flag;
                    break;
                }
            }
        }
        in_host_order.push_back({candidate.name_offset, candidate.name_length, flags, candidate.packed});
    }
    candidates = {};

    // Entries in packed-name order, and for each host-order rank where its entry went.
    std::vector<std::pair<PackedKey, uint32_t>> order;
    order.reserve(in_host_order.size());
    for (uint32_t rank = 0; rank < in_host_order.size(); ++rank)
        order.emplace_back(PackedKey(in_host_order[rank].packed), rank);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; }); // packed names are unique
    listing.entries_.reserve(order.size());
    listing.by_host_name_.resize(order.size());
    for (uint32_t position = 0; position < order.size(); ++position) {
        listing.entries_.push_back(in_host_order[order[position].second]);
        listing.by_host_name_[order[position].second] = position;
    }
    names.shrink_to_fit();
    listing.names_ = std::move(names);
    return true;
}

std::string_view DirectoryListing::host_name(size_t index) const
{
    const Entry& entry = entries_[index];
    return std::string_view(names_).substr(entry.name_offset, entry.name_length);
}

VisibleEntry DirectoryListing::entry(size_t index) const
{
    VisibleEntry entry;
    entry.host_name = std::string(host_name(index));
    entry.packed = packed(index);
    entry.dos_name = dos_name_of_packed(entry.packed);
    entry.directory = directory(index);
    entry.link = link(index);
    entry.alias = alias(index);
    return entry;
}

std::optional<size_t> DirectoryListing::find_packed(const PackedDosName& packed) const
{
    auto found = std::lower_bound(entries_.begin(), entries_.end(), packed,
                                  [](const Entry& entry, const PackedDosName& key) { return entry.packed < key; });
    if (found == entries_.end() || found->packed != packed)
        return std::nullopt;
    return static_cast<size_t>(found - entries_.begin());
}

std::optional<size_t> DirectoryListing::find_host_name(std::string_view name) const
{
    auto found = std::lower_bound(by_host_name_.begin(), by_host_name_.end(), name,
                                  [this](uint32_t index, std::string_view key) { return host_name(index) < key; });
    if (found == by_host_name_.end() || host_name(*found) != name)
        return std::nullopt;
    return *found;
}

std::optional<size_t> DirectoryListing::find_component(std::string_view component) const
{
    // The host name written out whole is the most exact: it reaches its own
    // entry, also the case twin that is listed under an alias.
    std::string name;
    if (dos_name_to_host(component, name)) {
        if (std::optional<size_t> found = find_host_name(name))
            return found;
    }
    name = dos_upper(drop_trailing_dot(component));
    if (!valid_short_name(name))
        return std::nullopt;
    return find_packed(pack_short_name(name));
}

std::string VisibleEntry::directory_name() const
{
    std::string name;
    if (alias || !host_name_to_dos(host_name, name))
        return dos_name;
    return name;
}

void give_back_freed_memory() { ::malloc_trim(0); }

std::string dos_name_of_packed(const PackedDosName& packed)
{
    // A valid 8.3 name holds no space, and no Shift-JIS byte is one.
    std::string name;
    for (size_t i = 0; i < 8 && packed[i] != ' '; ++i)
        name.push_back(static_cast<char>(packed[i]));
    if (packed[8] != ' ') {
        name.push_back('.');
        for (size_t i = 8; i < packed.size() && packed[i] != ' '; ++i)
            name.push_back(static_cast<char>(packed[i]));
    }
    return name;
}

std::string host_path_join(const std::string& host_directory, const std::string& name)
{
    if (!host_directory.empty() && host_directory.back() == '/')
        return host_directory + name;
    return host_directory + "/" + name;
}

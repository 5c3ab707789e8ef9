#include "platform/dos/dos_listing.h"

#include "platform/dos/dos_aliases.h"
#include "platform/dos/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>

namespace {

EntryKind kind_of_status(const EntryStatus& status)
{
    if (status.is_file())
        return EntryKind::file;
    if (status.is_directory())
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

// Who holds each packed name of one directory while names are handed out:
// open addressing in one array, as a listing of thousands of names asks it
// thousands of times. A packed name is padded with spaces, so no key is
// zero: zero marks a free slot.
class PackedNameTable {
public:
    static constexpr int32_t none = -1;
    static constexpr int32_t gone = -2; // the alias of an entry gone this run: kept from other aliases

    explicit PackedNameTable(size_t expected)
    {
        size_t size = 16;
        while (size < expected * 2)
            size *= 2;
        slots_.resize(size);
    }

    int32_t holder(const PackedDosName& packed) const
    {
        const Slot& slot = slots_[find(PackedKey(packed))];
        return slot.high == 0 ? none : slot.holder;
    }

    void set(const PackedDosName& packed, int32_t holder)
    {
        PackedKey key(packed);
        Slot& slot = slots_[find(key)];
        if (slot.high != 0) {
            slot.holder = holder;
            return;
        }
        slot = {key.high, key.low, holder};
        if (++count_ * 2 > slots_.size())
            grow();
    }

private:
    // The key's two halves side by side: 16 bytes a slot, four to a cache line.
    struct Slot {
        uint64_t high = 0;
        uint32_t low = 0;
        int32_t holder = none;

        PackedKey key() const
        {
            PackedKey key;
            key.high = high;
            key.low = low;
            return key;
        }
    };
    static_assert(sizeof(Slot) == 16);

    size_t find(const PackedKey& key) const
    {
        size_t mask = slots_.size() - 1;
        size_t slot = hash(key) & mask;
        while (slots_[slot].high != 0 && !(slots_[slot].high == key.high && slots_[slot].low == key.low))
            slot = (slot + 1) & mask;
        return slot;
    }

    static size_t hash(const PackedKey& key)
    {
        uint64_t hash = (key.high ^ (uint64_t{key.low} * 0x9E3779B97F4A7C15)) * 0xFF51AFD7ED558CCD;
        return static_cast<size_t>(hash ^ (hash >> 32));
    }

    void grow()
    {
        std::vector<Slot> slots = std::move(slots_);
        slots_.assign(slots.size() * 2, {});
        for (const Slot& slot : slots) {
            if (slot.high != 0)
                slots_[find(slot.key())] = slot;
        }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

constexpr int32_t real_name_attempt = -1;

struct Candidate {
    uint32_t name_offset;
    uint8_t name_length;
    bool directory;
    bool link;
    bool real;            // its own name is an 8.3 name
    bool kept = false;    // holds the name a listing of this run gave it
    bool alias = false;   // listed under an alias
    int32_t attempt = 0;  // the name it asks for: its real name, or alias attempt 0, 1, ...
    PackedDosName packed; // its real name, then the name it holds
};

// How old an entry is, for two that want one name: the older wins. Birth
// time where the file system keeps one (statx), then the inode number; an
// entry that cannot be asked counts as the youngest.
struct Age {
    bool birth_known = false;
    int64_t birth_ns = 0;
    uint64_t inode = UINT64_MAX;

    bool operator<(const Age& other) const
    {
        if (birth_known != other.birth_known)
            return birth_known; // a total order: an entry with a birth time before one without
        if (birth_known && birth_ns != other.birth_ns)
            return birth_ns < other.birth_ns;
        return inode < other.inode;
    }
};

Age age_of(int directory_fd, std::string_view name)
{
    Age age;
    EntryBirth birth;
    std::string path(name);
    if (entry_birth(directory_fd, path.c_str(), birth) != 0)
        return age;
    if (birth.inode_known)
        age.inode = birth.inode;
    age.birth_known = birth.birth_known;
    age.birth_ns = birth.birth_ns;
    return age;
}

// Which names have a tilde, the only ones an alias can equal.
bool may_be_an_alias(const PackedDosName& packed) { return std::find(packed.begin(), packed.end(), '~') != packed.end(); }

} // namespace

EntryKind kind_of_link(const BeneathRoot& root, std::string_view relative, std::string_view name,
                       const ListingRules& rules)
{
    UniqueFd target(open_beneath(root, join_relative(relative, name), host_open::name_only, 0, rules.resolve_by));
    if (!target.valid())
        return EntryKind::other; // dangling, or leading out of the served directory
    EntryStatus status;
    if (check_reachable(target.get(), status) != 0)
        return EntryKind::other;
    return kind_of_status(status);
}

// The work of one read of a directory, step by step: the entries as the
// host hands them out, in host byte order, the names given out before,
// the names handed out now, and the listing packed in packed-name order.
struct ListingAssembly {
    using GoneAlias = DirectoryListing::GoneAlias;

    const BeneathRoot& root;
    std::string_view relative;
    int directory_fd;
    const ListingRules& rules;
    DirectoryListing& listing;

    std::vector<Candidate> candidates; // in host byte order once sorted
    std::string names;                 // every host name, one after another
    std::vector<GoneAlias> gone;       // aliases of entries gone this run, kept from others
    std::vector<std::optional<Age>> ages; // asked only of entries that meet, made at the first

    std::string_view name_of(const Candidate& candidate) const
    {
        return std::string_view(names).substr(candidate.name_offset, candidate.name_length);
    }

    // Every visible entry, as the host's directory records hand them out
    // (os_files.h): 0, or -errno when the directory cannot be read.
    int read_entries()
    {
        reserve_for_directory_size();
        std::string dos_name;
        DirectoryEntries records(directory_fd);
        std::string_view host_name;
        ListedType type = ListedType::unknown;
        for (;;) {
            int got = records.next(host_name, type);
            if (got <= 0)
                return got;
            add_entry(host_name, type, dos_name);
        }
    }

    // Room for as many entries as the directory's size can hold (a record
    // takes at least 12 bytes where the size counts its records' bytes, as
    // on ext4 and tmpfs): reserved, not touched, so the memory counts only
    // once used, and the arrays are not copied as they grow. Where the
    // size says less (another file system), or past a size of 4 MiB (about
    // 100,000 names; a directory that was that large once keeps its size
    // when emptied), they grow as they need.
    void reserve_for_directory_size()
    {
        constexpr off_t smallest_record = 12;
        constexpr off_t most_reserved = off_t{4} << 20;
        off_t size = std::clamp<off_t>(listing.status_.size, 0, most_reserved);
        candidates.reserve(static_cast<size_t>(size / smallest_record));
        names.reserve(static_cast<size_t>(size));
    }

    void add_entry(std::string_view host_name, ListedType type, std::string& dos_name)
    {
        if (host_name == "." || host_name == "..")
            return; // DOS lists its own "." and ".." where it has them
        if (host_name[0] == '.' && !rules.dot_files)
            return; // the host's hidden files: keys and settings are not the client's
        bool link = false;
        EntryKind kind = kind_of_record(host_name, type, link);
        if (link) {
            kind = kind_of_link(root, relative, host_name, rules);
            listing.links_.push_back({std::string(host_name), kind});
        }
        if (kind == EntryKind::other)
            return; // DOS knows files and directories only
        Candidate candidate{};
        candidate.name_offset = static_cast<uint32_t>(names.size());
        candidate.name_length = static_cast<uint8_t>(host_name.size());
        candidate.directory = kind == EntryKind::directory;
        candidate.link = link;
        names.append(host_name);
        if (host_name_to_dos(host_name, dos_name) && valid_short_name(dos_name)) {
            candidate.packed = pack_short_name(dos_upper(dos_name));
            candidate.real = true;
            candidate.attempt = real_name_attempt;
        }
        candidates.push_back(candidate);
    }

    // What a record is, from its type; a file system that does not say is
    // asked (the name is NUL-terminated: DirectoryEntries says so). Other
    // for an entry gone since the directory was read.
    EntryKind kind_of_record(std::string_view host_name, ListedType type, bool& link) const
    {
        switch (type) {
        case ListedType::file:
            return EntryKind::file;
        case ListedType::directory:
            return EntryKind::directory;
        case ListedType::link:
            link = true;
            return EntryKind::other;
        case ListedType::unknown: {
            EntryStatus status;
            if (status_at(directory_fd, host_name.data(), status) != 0)
                return EntryKind::other;
            link = (status.kind == HostKind::link);
            return kind_of_status(status);
        }
        case ListedType::other:
            break;
        }
        return EntryKind::other;
    }

    // Host byte order is the last word on every tie, so the outcome never
    // depends on the order in which the file system hands out its entries.
    // The sort goes eight bytes at a time: by the bytes at `depth` as one
    // number, then each run that ties by the next eight, so that names
    // sharing a long prefix ("long file name 00001.text") are not compared
    // from their first byte at every step.
    void sort_by_host_name()
    {
        std::vector<std::pair<uint64_t, uint32_t>> keyed(candidates.size());
        for (uint32_t index = 0; index < candidates.size(); ++index)
            keyed[index] = {eight_bytes_at(name_of(candidates[index]), 0), index};
        sort_keyed(keyed.begin(), keyed.end(), 0);
        // Each candidate to its place, cycle by cycle, without a second
        // array of them: a place done points at itself.
        for (uint32_t start = 0; start < keyed.size(); ++start) {
            if (keyed[start].second == start)
                continue;
            Candidate held = candidates[start];
            uint32_t at = start;
            for (;;) {
                uint32_t from = keyed[at].second;
                keyed[at].second = at;
                if (from == start) {
                    candidates[at] = held;
                    break;
                }
                candidates[at] = candidates[from];
                at = from;
            }
        }
    }

    // Bytes depth to depth + 7 of `name` as one number in their order, the
    // bytes past its end as zeros: no host name holds a zero byte, so a
    // name sorts before every longer one it begins.
    static uint64_t eight_bytes_at(std::string_view name, size_t depth)
    {
        uint64_t key = 0;
        for (size_t i = depth; i < depth + 8; ++i)
            key = key << 8 | (i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
        return key;
    }

    using Keyed = std::vector<std::pair<uint64_t, uint32_t>>::iterator;
    void sort_keyed(Keyed first, Keyed last, size_t depth)
    {
        std::sort(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
        for (Keyed run = first; run != last;) {
            Keyed end = std::find_if(run + 1, last, [&](const auto& keyed) { return keyed.first != run->first; });
            // A run whose key is zero has ended: its names would be one name.
            if (end - run > 1 && run->first != 0) {
                for (Keyed tied = run; tied != end; ++tied)
                    tied->first = eight_bytes_at(name_of(candidates[tied->second]), depth + 8);
                sort_keyed(run, end, depth + 8);
            }
            run = end;
        }
    }

    std::optional<size_t> candidate_named(std::string_view name) const
    {
        auto found = std::lower_bound(candidates.begin(), candidates.end(), name,
                                      [&](const Candidate& candidate, std::string_view key) { return name_of(candidate) < key; });
        if (found == candidates.end() || name_of(*found) != name)
            return std::nullopt;
        return static_cast<size_t>(found - candidates.begin());
    }

    void keep(PackedNameTable& table, size_t index, const PackedDosName& packed, bool alias)
    {
        Candidate& candidate = candidates[index];
        candidate.kept = true;
        candidate.alias = alias;
        candidate.packed = packed;
        table.set(packed, static_cast<int32_t>(index));
    }

    // The names this run gave out before: an entry still there keeps its
    // own; the aliases of entries gone are kept from other aliases.
    void keep_names_given_before(const DirectoryListing& before, PackedNameTable& table)
    {
        for (size_t entry = 0; entry < before.size(); ++entry) {
            std::string_view name = before.host_name(entry);
            if (std::optional<size_t> index = candidate_named(name))
                keep(table, *index, before.packed(entry), before.alias(entry));
            else if (may_be_an_alias(before.packed(entry)))
                gone.push_back({std::string(name), before.packed(entry)});
        }
        std::vector<GoneAlias> earlier = before.gone_;
        earlier.insert(earlier.end(), std::make_move_iterator(gone.begin()), std::make_move_iterator(gone.end()));
        gone.clear();
        for (GoneAlias& alias : earlier) {
            std::optional<size_t> index = candidate_named(alias.host_name);
            if (index && !candidates[*index].kept)
                keep(table, *index, alias.packed, true); // the name is back: so is its alias
            else if (!index && table.holder(alias.packed) == PackedNameTable::none)
                gone.push_back(std::move(alias));
        }
        if (gone.size() > DirectoryListing::gone_alias_limit)
            gone.erase(gone.begin(), gone.end() - DirectoryListing::gone_alias_limit);
        for (const GoneAlias& alias : gone)
            table.set(alias.packed, PackedNameTable::gone);
    }

    const Age& age(size_t index)
    {
        if (ages.empty())
            ages.resize(candidates.size());
        if (!ages[index])
            ages[index] = age_of(directory_fd, name_of(candidates[index]));
        return *ages[index];
    }

    PackedDosName asked_for(const Candidate& candidate) const
    {
        if (candidate.attempt == real_name_attempt)
            return candidate.packed;
        return AliasSequence(name_of(candidate)).packed(static_cast<unsigned>(candidate.attempt));
    }

    // A real name wins over an alias, of two of a kind the older entry,
    // of two of one age the first in host byte order.
    bool wins_over(size_t asking, size_t holding)
    {
        bool asking_real = candidates[asking].attempt == real_name_attempt;
        bool holding_real = candidates[holding].attempt == real_name_attempt;
        if (asking_real != holding_real)
            return asking_real;
        const Age& asking_age = age(asking);
        const Age& holding_age = age(holding);
        if (asking_age < holding_age || holding_age < asking_age)
            return asking_age < holding_age;
        return asking < holding; // candidates are in host byte order
    }

    // Every other entry asks for its real name, or for its first alias, and
    // then for its next alias each time it loses one. The outcome is the
    // same in whatever order they ask (it is the one in which the entries,
    // oldest first, each take the first name left to them), and only
    // entries that meet are asked their age.
    void hand_out_names(PackedNameTable& table)
    {
        std::vector<size_t> asking;
        for (size_t index = candidates.size(); index-- > 0;) {
            if (!candidates[index].kept)
                asking.push_back(index);
        }
        while (!asking.empty()) {
            size_t index = asking.back();
            asking.pop_back();
            Candidate& candidate = candidates[index];
            PackedDosName packed = asked_for(candidate);
            int32_t holder = table.holder(packed);
            bool real = candidate.attempt == real_name_attempt;
            if (holder == PackedNameTable::none || (holder == PackedNameTable::gone && real) ||
                (holder >= 0 && !candidates[holder].kept && wins_over(index, static_cast<size_t>(holder)))) {
                candidate.packed = packed;
                candidate.alias = !real;
                table.set(packed, static_cast<int32_t>(index));
                if (holder < 0)
                    continue;
                index = static_cast<size_t>(holder); // the one that lost it asks again
            }
            ++candidates[index].attempt; // from its real name on to its first alias
            asking.push_back(index);
        }
        // A gone entry's alias that a real name took is that entry's now.
        std::erase_if(gone, [&](const GoneAlias& alias) { return table.holder(alias.packed) != PackedNameTable::gone; });
    }

    // The entries in packed-name order, and for each host-order rank where
    // its entry went.
    void pack_into_listing()
    {
        // The packed name's halves and the host-order rank in 16 bytes.
        struct Ranked {
            uint64_t high;
            uint32_t low;
            uint32_t rank;
        };
        std::vector<Ranked> order;
        order.reserve(candidates.size());
        for (uint32_t rank = 0; rank < candidates.size(); ++rank) {
            PackedKey key(candidates[rank].packed);
            order.push_back({key.high, key.low, rank});
        }
        std::sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) {
            return a.high != b.high ? a.high < b.high : a.low < b.low; // packed names are unique
        });
        listing.entries_.reserve(order.size());
        listing.by_host_name_.resize(order.size());
        for (uint32_t position = 0; position < order.size(); ++position) {
            const Candidate& candidate = candidates[order[position].rank];
            uint8_t flags = (candidate.directory ? DirectoryListing::directory_flag : 0) |
                            (candidate.link ? DirectoryListing::link_flag : 0) |
                            (candidate.alias ? DirectoryListing::alias_flag : 0);
            listing.entries_.push_back({candidate.name_offset, candidate.name_length, flags, candidate.packed});
            listing.by_host_name_[order[position].rank] = position;
        }
        candidates = {};
        listing.gone_ = std::move(gone);
        names.shrink_to_fit();
        listing.names_ = std::move(names);
    }
};

int read_directory_listing(const BeneathRoot& root, std::string_view relative, int directory_fd,
                           const ListingRules& rules, const HostTime& read_at, DirectoryListing& listing,
                           const DirectoryListing* before)
{
    listing = DirectoryListing();
    listing.read_at_ = read_at;
    if (int error = status_of(directory_fd, listing.status_); error != 0)
        return error;
    ListingAssembly assembly{root, relative, directory_fd, rules, listing, {}, {}, {}, {}};
    if (int error = assembly.read_entries(); error != 0)
        return error;
    assembly.sort_by_host_name();
    {
        // Gone before the listing is packed: the largest of the working sets.
        PackedNameTable table(assembly.candidates.size() + (before ? before->gone_.size() : 0));
        if (before)
            assembly.keep_names_given_before(*before, table);
        assembly.hand_out_names(table);
    }
    assembly.pack_into_listing();
    return 0;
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
    // A name written as it is listed is that entry: a client speaks DOS
    // names, and where a host name equals another entry's DOS name (the
    // younger twin, a file named as an alias given out) the DOS name wins.
    std::string_view written = drop_trailing_dot(component);
    std::string upper = dos_upper(written);
    bool short_name = valid_short_name(upper);
    if (short_name && upper == written) {
        if (std::optional<size_t> found = find_packed(pack_short_name(upper)))
            return found;
    }
    // Else the host name written out whole is the most exact: it reaches its
    // own entry, also the case twin that is listed under an alias.
    std::string name;
    if (dos_name_to_host(component, name)) {
        if (std::optional<size_t> found = find_host_name(name))
            return found;
    }
    if (!short_name)
        return std::nullopt;
    return find_packed(pack_short_name(upper));
}

std::string VisibleEntry::directory_name() const
{
    std::string name;
    if (alias || !host_name_to_dos(host_name, name))
        return dos_name;
    return name;
}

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

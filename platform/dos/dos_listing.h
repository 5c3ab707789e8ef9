#pragma once
// What DOS sees of a host directory: its visible entries.
//
// Every regular file and directory is visible, after following a symbolic
// link that stays inside the served directory; FIFOs, sockets, devices and
// links that lead out are not. Host names that begin with a dot (the host's
// own hidden files) stay invisible unless the drive shows dot files. A host
// name whose code page 932 form (in Unicode NFC) is an 8.3 name is seen as
// it is, in upper case; every other one, and the younger of two case twins,
// is seen under its alias (dos_aliases.h), which never equals a real name
// of the directory. Both find first and the path lookup read directories
// through this one listing, so what can be found and what can be reached
// agree.
//
// Programs on the pocket computer store the names they see, so a name
// keeps meaning its file. Where two entries want one name (two case twins,
// two aliases that meet, an alias that is another entry's real name), a
// real name wins over an alias, and of two of a kind the older entry wins:
// the earlier birth time where the file system keeps one (statx), then the
// lower inode number, then host byte order; the loser takes its next
// alias. A file added later therefore never takes a name an older one had.
// Only the entries that meet are asked their age, so a large directory
// costs no more. Within one run a name given out never moves to another
// entry: a listing read again gives every entry that is still there the
// name the last listing of its directory gave it, and keeps the aliases of
// entries gone since from every other alias (a file that DOS creates under
// such a name takes it: that is the file the program means).
//
// A listing holds names and types only, packed tightly (a directory of
// 10,000 names takes about 400 KB): dates, sizes and attributes are read
// when a search reaches an entry. Listings are shared, read-only, between
// the cache that keeps them (dos_listing_cache.h) and the searches that
// walk them.

#include "platform/dos/entry_status.h"
#include "platform/dos/beneath.h"
#include "platform/dos/dos_names.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VisibleEntry {
    std::string host_name; // UTF-8, as the host has it
    std::string dos_name;  // code page 932, upper case, "NAME.EXT": the real name or the alias
    PackedDosName packed;
    bool directory = false;
    bool link = false;  // a symbolic link: what it points at is what counts
    bool alias = false; // listed under its alias

    // How a current directory names it: the host name's own code page 932
    // form where that is the 8.3 name, else the alias.
    std::string directory_name() const;
};

struct ListingRules {
    bool dot_files = false;
    ResolveBy resolve_by = ResolveBy::kernel;
};

// What a name in a directory is, for DOS: links are taken as what they
// point at, and "other" is invisible.
enum class EntryKind : uint8_t { file, directory, other };

class DirectoryListing {
public:
    // The visible entries, in ascending order of their packed names.
    size_t size() const { return entries_.size(); }
    std::string_view host_name(size_t index) const;
    const PackedDosName& packed(size_t index) const { return entries_[index].packed; }
    bool directory(size_t index) const { return entries_[index].flags & directory_flag; }
    bool link(size_t index) const { return entries_[index].flags & link_flag; }
    bool alias(size_t index) const { return entries_[index].flags & alias_flag; }
    VisibleEntry entry(size_t index) const;

    // The entry whose packed name is `packed`.
    [[nodiscard]] std::optional<size_t> find_packed(const PackedDosName& packed) const;
    // The entry of this exact host name.
    [[nodiscard]] std::optional<size_t> find_host_name(std::string_view host_name) const;
    // The entry a path component names: its DOS name or alias without
    // regard to ASCII case, or its host name written out whole.
    [[nodiscard]] std::optional<size_t> find_component(std::string_view component) const;

    // Every symbolic link of the directory, visible or not, with what it
    // pointed at when it was read: a link whose target changes leaves the
    // directory itself unchanged, so a kept listing looks at these again.
    struct LinkSeen {
        std::string host_name;
        EntryKind kind;
    };
    const std::vector<LinkSeen>& links() const { return links_; }

    // What the directory was when it was read (device, inode, change and
    // modification times above all), and when (file_clock_now, taken before the status).
    const EntryStatus& status() const { return status_; }
    const HostTime& read_at() const { return read_at_; }

    // Aliases given out earlier in this run to entries that are gone, kept
    // from other aliases; at most this many, the latest.
    static constexpr size_t gone_alias_limit = 4096;
    size_t gone_aliases() const { return gone_.size(); }

private:
    friend int read_directory_listing(const BeneathRoot& root, std::string_view relative, int directory_fd,
                                      const ListingRules& rules, const HostTime& read_at,
                                      DirectoryListing& listing, const DirectoryListing* before);

    static constexpr uint8_t directory_flag = 0x01;
    static constexpr uint8_t link_flag = 0x02;
    static constexpr uint8_t alias_flag = 0x04;

    struct Entry {
        uint32_t name_offset; // into names_
        uint8_t name_length;  // a host name has at most 255 bytes (NAME_MAX)
        uint8_t flags;
        PackedDosName packed;
    };

    std::vector<Entry> entries_;         // in packed-name order
    std::string names_;                  // every host name, one after another
    std::vector<uint32_t> by_host_name_; // entry indices in host byte order
    std::vector<LinkSeen> links_;
    struct GoneAlias {
        std::string host_name;
        PackedDosName packed;
    };
    std::vector<GoneAlias> gone_; // oldest first
    EntryStatus status_;
    HostTime read_at_{};

    friend struct ListingAssembly; // the steps of read_directory_listing
};

// Reads the directory `relative` beneath `root`, open as `directory_fd`
// (host_open::read | host_open::directory; the caller keeps it) and read at `read_at`,
// into `listing`. `before` is the last listing of the same directory in
// this run, whose names stay given out, or null. 0, or -errno when it
// cannot be read.
[[nodiscard]] int read_directory_listing(const BeneathRoot& root, std::string_view relative, int directory_fd,
                                         const ListingRules& rules, const HostTime& read_at,
                                         DirectoryListing& listing, const DirectoryListing* before = nullptr);

// What the link `name` in the directory `relative` points at, when that
// lies beneath the root and may be served; other when it does not.
EntryKind kind_of_link(const BeneathRoot& root, std::string_view relative, std::string_view name,
                       const ListingRules& rules);

// A listing this large leaves enough freed memory behind, once it is read
// or let go, to be worth giving back to the system.
constexpr size_t large_listing = 1000;

// "NAME.EXT" of a packed 8.3 name ("NAME" without an extension).
std::string dos_name_of_packed(const PackedDosName& packed);

// The host path of `name` inside `host_directory` ("/" joins without a
// doubled separator).
std::string host_path_join(const std::string& host_directory, const std::string& name);

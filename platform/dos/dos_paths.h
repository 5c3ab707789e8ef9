#pragma once
// DOS paths on the host: the drives, the served directories, and the one
// helper that turns a DOS path into a place beneath a served directory.
// Every service that takes a path goes through resolve_dos_path.
//
// A drive is a host directory (C: is "/" unless another is mounted there)
// and a current directory below it, kept as the steps from the drive's root:
// each step's host name and the DOS name it was reached by. A path has an
// optional "X:", separators "\" or "/", "." and "..", is relative to the
// drive's current directory or rooted, and has at most 127 characters. The
// parser reads Shift-JIS: a trail byte 5Ch is part of its character, never
// a separator. ".." is taken by name, as DOS takes it; at a drive's root it
// stays at the root.
//
// What a path may reach is a set of served directories, each held as a
// descriptor (beneath.h): the drives' roots while nothing confines them,
// the directories the drives serve once the server is confined. A path
// that ends inside one of them is looked up there, one listing per
// component (dos_listing.h), kept while the directory stays as it was
// (dos_listing_cache.h); a path that passes through the directories above
// a served one may only walk down towards it; anything else does not
// exist.

#include "platform/dos/beneath.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_listing_cache.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr size_t dos_drive_count = 26;
constexpr size_t dos_path_limit = 127;

struct PathStep {
    std::string host_name;
    std::string dos_name; // code page 932: VisibleEntry::directory_name()
};
using PathSteps = std::vector<PathStep>;

struct DosDrive {
    std::string host_root; // empty: no such drive
    PathSteps directory;   // the current directory, from the root
    // The host directory it was when it was made current (device and inode;
    // inode 0: not known). A path written through it starts there, once
    // the open beneath its served directory still finds that directory.
    uint64_t directory_device = 0;
    uint64_t directory_inode = 0;
};

using DosDrives = std::array<DosDrive, dos_drive_count>;

// A directory a client may reach, with all that lies below it.
struct ServedDirectory {
    uint8_t drive = 0;
    PathSteps steps; // from the drive's root
    UniqueFd fd;     // host_open::name_only (os_files.h)
    std::string real_path;
    // The directory beneath `fd`: empty, or while nothing is confined, a
    // mounted drive's root beneath the host's root, so that a link out of
    // it is followed as anywhere on the host.
    std::string prefix;

    BeneathRoot beneath() const { return {fd.get(), real_path}; }
};

// Everything a path is resolved against.
struct DosTree {
    DosDrives drives;
    std::vector<ServedDirectory> served;
    ListingRules rules;
    // Listings read while resolving; what they hold never decides what is
    // opened (every entry is opened beneath its served directory again).
    mutable ListingCache listings;
};

// What the path names, which decides how its last component is read.
enum class PathTarget : uint8_t {
    directory, // the whole path is a directory (change directory)
    pattern,   // a directory, then a find pattern that may hold wildcards
    // A directory, then one name without wildcards (create, open, rename,
    // delete, attributes). "." and ".." are refused in every component: a
    // name that climbs could reach outside the directory it was meant for.
    name,
};

struct DosLocation {
    uint8_t drive = 0;                    // 0 is A
    PathSteps directory;                  // from the drive's root
    const ServedDirectory* served = nullptr; // the served directory it lies in
    std::string relative;                 // the directory beneath `served`'s descriptor, host names joined by "/"
    std::string last;                     // pattern and name: the last component, upper case, trailing dot dropped
    PackedDosName packed{};               // pattern and name: its packed form
    std::optional<VisibleEntry> existing; // name: the entry the name reaches, when there is one

    // The existing entry beneath `served`.
    std::string existing_relative() const { return join_relative(relative, existing->host_name); }
};

[[nodiscard]] DosError resolve_dos_path(const DosTree& tree, uint8_t current_drive, const char* path, PathTarget target,
                          DosLocation& location);

// The served directory that holds the directory `steps` of `drive`, and the
// path beneath it; null when none does.
const ServedDirectory* served_directory_of(const DosTree& tree, uint8_t drive, const PathSteps& steps,
                                          std::string& relative);

// The DOS form of the directory `steps` ("home\user", empty at the root).
std::string dos_directory_text(const PathSteps& steps);

// The host path of the directory `steps` below the drive's root.
std::string host_directory_path(const DosDrive& drive, const PathSteps& steps);

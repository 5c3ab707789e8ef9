#pragma once
// DOS paths on the host: the drives and the one helper that turns a DOS
// path into a place on the host file system. Every service that takes a
// path goes through resolve_dos_path.
//
// A drive is a host directory (C: is "/" unless another is mounted there)
// and a current directory below it, kept as the host's own names. A path
// has an optional "X:", separators "\" or "/", "." and "..", is relative
// to the drive's current directory or rooted, and has at most 127
// characters. The parser reads Shift-JIS: a trail byte 5Ch is part of its
// character, never a separator. ".." at a drive's root stays at the root,
// so no path leaves its drive. Each component is looked up among the
// visible entries of its host directory (dos_listing.h).

#include "platform/dos/dos.h"
#include "platform/dos/dos_listing.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr size_t dos_drive_count = 26;
constexpr size_t dos_path_limit = 127;

struct DosDrive {
    std::string host_root;              // empty: no such drive
    std::vector<std::string> directory; // host names from the root to the current directory
};

using DosDrives = std::array<DosDrive, dos_drive_count>;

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
    uint8_t drive = 0;                   // 0 is A
    std::vector<std::string> directory;  // host names from the drive's root
    std::string host_directory;          // the host path of that directory
    std::string last;                    // pattern and name: the last component, upper case, trailing dot dropped
    PackedDosName packed{};              // pattern and name: its packed form
    std::optional<VisibleEntry> existing; // name: the entry the name reaches, when there is one
};

DosError resolve_dos_path(const DosDrives& drives, uint8_t current_drive, const char* path, PathTarget target,
                          DosLocation& location);

// The host path of the directory `names` below the drive's root.
std::string host_directory_path(const DosDrive& drive, const std::vector<std::string>& names);

// The DOS form of the directory `names` ("home\user", empty at the root);
// false when a name has no form in code page 932.
bool dos_directory_text(const std::vector<std::string>& names, std::string& text);

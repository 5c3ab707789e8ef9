#pragma once
// What the virtual DOS knows of a host entry: the part of its status that
// it uses, one record on every host (stat on a POSIX host; on Windows the
// handle's information, the file id standing for the inode).

#include <cstdint>

enum class HostKind : uint8_t { other, file, directory, link };

// A time of the host's file clock.
struct HostTime {
    int64_t seconds = 0; // since the epoch
    int32_t nanoseconds = 0;
    friend bool operator==(const HostTime&, const HostTime&) = default;
};

struct EntryStatus {
    HostKind kind = HostKind::other;
    uint64_t size = 0;
    HostTime modified; // of the contents
    HostTime changed;  // of the entry itself: its contents, names or permissions
    uint64_t device = 0; // the file system, and the entry in it
    uint64_t inode = 0;
    uint64_t links = 0;       // its names: none once it is removed
    uint32_t permissions = 0; // the permission bits, 07777

    bool is_file() const { return kind == HostKind::file; }
    bool is_directory() const { return kind == HostKind::directory; }
};

constexpr uint32_t owner_write_permission = 0200;
constexpr uint32_t every_write_permission = 0222;

// Whether the two describe one entry (device and inode).
inline bool same_entry(const EntryStatus& a, const EntryStatus& b)
{
    return a.device == b.device && a.inode == b.inode;
}

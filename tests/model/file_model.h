#pragma once
// The in-memory model of everything the server serves: the host trees of
// drives A, B and C (every entry, visible to DOS or not), what DOS keeps
// between calls (the current drive, each drive's current directory), the
// three served drives with their snapshots, and the client's 16 handles with
// their files and positions.
//
// apply() turns one request into the bytes the client sends and predicts
// every byte the server answers and every console byte it prints, moving the
// model on as the server should. The snapshots the request rebuilds are
// rebuilt afterwards by rebuild(), since their dates are the host's own:
// the model knows a file's time only after the client set it, and otherwise
// reads the host's modification time at the moment of the rebuild.
//
// The rules are those of the protocol and of the virtual DOS: names matched
// by "?" in the snapshot, paths built from the client's bytes, 8.3 names in
// code page 932, read-only enforced from the attribute, rename never
// replacing, POSIX semantics for a file deleted or truncated while a handle
// has it open.

#include "model/dos_text.h"
#include "model/request.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace model {

namespace Attribute {
constexpr uint8_t read_only = 0x01;
constexpr uint8_t hidden = 0x02;
constexpr uint8_t system = 0x04;
constexpr uint8_t volume_label = 0x08;
constexpr uint8_t directory = 0x10;
constexpr uint8_t archive = 0x20;
constexpr uint8_t settable = read_only | hidden | system | archive;
} // namespace Attribute

struct Stamp {
    uint16_t time = 0;
    uint16_t date = 0;
    bool operator==(const Stamp&) const = default;
};

// The DOS date and time of a host time, in local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
Stamp stamp_of_host_time(int64_t host_time);
// A packed date and time that names a real moment (so that it comes back
// from the host unchanged).
bool stamp_is_exact(Stamp stamp);

// A file's contents and what the host keeps with it; shared by the
// directory entry and every handle open on it.
struct Inode {
    Bytes data;
    uint8_t attributes = Attribute::archive; // read-only, hidden, system, archive
    std::optional<Stamp> stamp;              // known once the client set it
};

enum class NodeKind : uint8_t { file, directory, fifo, dangling_link };

struct Node {
    NodeKind kind = NodeKind::file;
    std::shared_ptr<Inode> inode;                          // a file's
    uint8_t attributes = 0;                                // a directory's read-only, hidden, system, archive
    std::map<std::string, std::unique_ptr<Node>> children; // a directory's entries, by host name
    std::string link_target;                               // a dangling link's
};

struct SnapshotEntry {
    Name name{};
    uint8_t attr = 0;
    Stamp stamp;
    uint32_t size = 0;
};

struct HandleModel {
    bool open = false;
    uint16_t drive_index = 0;
    uint16_t access_mode = 0; // 1 read, 2 write, 3 both
    Name file_name = blank_name();
    std::shared_ptr<Inode> inode;
    uint64_t position = 0;
};

struct ModelSettings {
    uint8_t find_attribute = 0x33;
    int16_t max_files = 256;
    bool marks_off = false;
};

// One request as the model sees it: the client's bytes (or a key), and all
// that the server should answer and print.
struct Exchange {
    Bytes send;
    std::optional<uint8_t> key;
    Bytes reply;
    std::vector<bool> any_byte; // per reply byte: true where any value is right
    std::string console;
    uint8_t rebuild = 0; // bit i: slot i's snapshot is rebuilt
    bool failed = false; // the request ends with the error byte
    bool quit_when_waiting = false; // "q" once the server has taken every byte sent
};

class FileModel {
public:
    static constexpr size_t drive_count = 3;  // A, B, C: host drives and served drives alike
    static constexpr size_t handle_count = 16;

    FileModel(std::array<std::string, drive_count> host_roots, ModelSettings settings);

    Node& drive_root(size_t drive) { return roots_[drive]; }
    const Node& drive_root(size_t drive) const { return roots_[drive]; }
    const ModelSettings& settings() const { return settings_; }

    // The command line: each directory argument to its slot in turn, then
    // every snapshot. Answers what the server prints for it.
    std::string start(const std::vector<std::string>& directories);

    // From now on nothing changes at or below the directories these slots
    // show: the read-only drives, protected after the command line.
    void protect(const std::vector<size_t>& slots);
    // The host paths of the protected directories.
    std::vector<std::string> protected_host_paths() const;

    Exchange apply(const Request& request);
    void rebuild(uint8_t slots);

    const std::vector<SnapshotEntry>& snapshot(size_t slot) const { return snapshots_[slot]; }
    const std::string& slot_path(size_t slot) const { return slot_paths_[slot]; }
    const HandleModel& handle(size_t number) const { return handles_[number]; }
    const std::string& host_root(size_t drive) const { return host_roots_[drive]; }

private:
    struct Visible {
        std::string host_name;
        std::string dos_name; // code page 932, upper case
        Name packed{};
        Node* node = nullptr;
        bool alias = false;
    };
    enum class Target : uint8_t { directory, pattern, name };
    struct Location {
        uint8_t drive = 0;
        std::vector<std::string> directory; // host names from the drive's root
        std::string last;                   // pattern and name: upper case, trailing dot dropped
        Name packed{};
        std::optional<Visible> existing;
    };
    struct DosDriveState {
        bool mounted = false;
        std::vector<std::string> directory;
    };
    class Expect;
    struct TreeRoot {
        uint8_t drive = 0;
        std::vector<std::string> directory;
    };

    // Whether the directory is a protected one or lies below one.
    bool in_read_only_tree(uint8_t drive, const std::vector<std::string>& directory) const;
    // Whether the directory is a protected one or holds one.
    bool holds_read_only_root(uint8_t drive, const std::vector<std::string>& directory) const;
    // Whether a change of the location's existing entry would change a
    // read-only tree: a file in one, a directory that is or lies in one.
    bool entry_in_read_only_tree(const Location& location) const;

    Node* node_at(uint8_t drive, const std::vector<std::string>& directory);
    std::string host_path(uint8_t drive, const std::vector<std::string>& directory) const;
    std::vector<Visible> visible_entries(const Node& directory) const;
    bool enter(uint8_t drive, std::vector<std::string>& directory, const std::string& raw);
    std::optional<Location> resolve(const std::string& path, Target target);
    std::optional<std::string> directory_text(uint8_t drive, const std::vector<std::string>& directory) const;
    // The entry a path component names: its host name written out whole,
    // else its DOS name without regard to ASCII case.
    std::optional<Visible> find_component(const Node& directory, const std::string& raw) const;

    void select_disk(uint8_t drive);
    bool change_directory(const std::string& path);
    std::string current_path() const;
    void set_drive_dir(size_t slot, const std::string& argument, std::string& console);
    void build_snapshot(size_t slot);
    int find_forward(size_t slot, int start, const Name& pattern, bool skip_hidden) const;
    int find_backward(size_t slot, int start, const Name& pattern, bool skip_hidden) const;
    bool names_dot_entry(size_t slot, const Name& name) const;
    Stamp host_stamp(const std::string& path) const;

    void create(const Request& request, Expect& expect);
    void open(const Request& request, Expect& expect);
    void close(const Request& request, Expect& expect);
    void read(const Request& request, Expect& expect);
    void write(const Request& request, Expect& expect);
    void get_byte(const Request& request, Expect& expect);
    void put_byte(const Request& request, Expect& expect);
    void seek(const Request& request, Expect& expect);
    void handle_info(const Request& request, Expect& expect);
    void entry_info(const Request& request, Expect& expect);
    void set_entry_info(size_t slot, const Request& request, Expect& expect);
    void find(const Request& request, Expect& expect);
    void rename(const Request& request, Expect& expect);
    void remove(const Request& request, Expect& expect);
    void free_space(const Request& request, Expect& expect);
    void change_dir(const Request& request, Expect& expect);

    std::array<std::string, drive_count> host_roots_;
    ModelSettings settings_;
    std::array<Node, drive_count> roots_;
    std::array<DosDriveState, 26> dos_drives_;
    uint8_t current_drive_ = 2; // C:
    std::array<std::string, drive_count> slot_paths_;
    std::array<std::vector<SnapshotEntry>, drive_count> snapshots_;
    std::array<HandleModel, handle_count> handles_;
    std::vector<TreeRoot> read_only_roots_;
};

} // namespace model

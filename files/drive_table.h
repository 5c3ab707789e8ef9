#pragma once
// The three served drives A, B and C. Each DriveSlot holds one directory of
// the PC as an absolute DOS path and its snapshot: the entries the client may
// see there, built with find first and find next under the find attribute
// and the max-files limit, and rebuilt only at fixed points (after the
// command line, a close, an entry-information set, a rename, a delete and a
// change of directory). Between those points the indices that searches give
// stay valid. At a close, a set, a rename and a delete, a drive whose
// directory the host says is unchanged since its snapshot was built
// (dos_directory_generation) keeps its snapshot: reading it again would
// give the same entries. The client names files only by PackedName and
// finds them only in the snapshot; a file on disk but not in the snapshot
// is invisible.

#include "platform/dos/dos.h"
#include "protocol/wire.h"

#include <cstddef>
#include <cstdint>

using PackedName = uint8_t[packed_name_size]; // see protocol/wire.h

struct DirEntry {
    char name[packed_name_size + 1]; // the PackedName and a zero byte
    uint8_t attr;
    uint16_t time;
    uint16_t date;
    uint32_t size;
};

constexpr size_t drive_path_capacity = dos_directory_capacity; // 128 with the terminator
constexpr int16_t snapshot_capacity = 256;
constexpr size_t drive_count = 3;

class DriveSlot {
public:
    DriveSlot();
    ~DriveSlot();
    DriveSlot(const DriveSlot&) = delete;
    DriveSlot& operator=(const DriveSlot&) = delete;

    DirEntry* entries = nullptr;          // 256 records; absent when allocation failed
    char path[drive_path_capacity] = {};  // like C:\PKT; a root is exactly "C:\"
    int16_t count = 0;                    // valid records at the start of entries
    int16_t index = 0;                    // 0, 1, 2 for A, B, C
    int16_t alloc_failed = 0;
    uint64_t generation = 0;              // the directory's, when the snapshot was built; 0: unknown
};

extern DriveSlot* drive_slots[drive_count];
extern int16_t next_drive_index;

// Settings of the drive table, changed by -F and -A.
constexpr int16_t default_max_files = snapshot_capacity;
constexpr uint8_t default_find_attribute = 0x33;
extern int16_t max_files;        // 1..256
extern uint8_t find_attribute;

// The echoing setters of -A and -F, each with the text after the option letter.
void set_find_attribute(const char* text);
void set_max_files(const char* text);

enum class SkipHidden : bool { no = false, yes = true };
enum class NoLookup : bool { no = false, yes = true };

void set_drive_dir(DriveSlot& slot, const char* arg);
void snapshot_build(DriveSlot& slot);
// Rebuilds the snapshots of the drives whose directories changed (all of
// them where the host cannot tell).
void snapshot_refresh_all();
// Rebuilds every snapshot, changed or not: the host asked for it, or a new
// client comes.
void snapshot_rebuild_all();
int16_t find_forward(const DriveSlot& slot, int16_t start, const uint8_t* pattern, SkipHidden skip_hidden);
int16_t find_backward(const DriveSlot& slot, int16_t start, const uint8_t* pattern, SkipHidden skip_hidden);
// The DOS path of `name` in the slot's directory: base name, a dot always,
// extension. The lookup form (no_lookup no) answers null when the name is in
// no snapshot entry. Each form has its own static buffer, valid until the
// next call of the same form.
const char* make_path(const DriveSlot& slot, const uint8_t* name, NoLookup no_lookup);
void entry_from_find_record(DirEntry& entry, const FindRecord& record);

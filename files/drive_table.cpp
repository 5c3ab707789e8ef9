// The drive table: three slots, their snapshots, name matching and paths.

#include "files/drive_table.h"

#include "platform/console/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

DriveSlot* drive_slots[drive_count] = {};
int16_t next_drive_index = 0;
int16_t max_files = default_max_files;
uint8_t find_attribute = default_find_attribute;

namespace {
// A path of 127 characters, a backslash, 8 + 1 + 3 name bytes and the zero.
constexpr size_t path_buffer_capacity = drive_path_capacity - 1 + 1 + 8 + 1 + 3 + 1;
char lookup_path_buf[path_buffer_capacity];
char plain_path_buf[path_buffer_capacity];

constexpr uint8_t any_byte = '?';
constexpr uint8_t hidden_bit = 0x02;

// The drive number that services 0Eh and 36h take: the path's letter with bit 5
// cleared (upper case), minus "A".
uint8_t drive_number_of(char letter) { return static_cast<uint8_t>((letter & ~0x20) - 'A'); }

bool entry_matches(const DirEntry& entry, const uint8_t* pattern, SkipHidden skip_hidden)
{
    if (skip_hidden == SkipHidden::yes && (entry.attr & hidden_bit))
        return false;
    for (size_t i = 0; i < packed_name_size; ++i) {
        if (pattern[i] != any_byte && pattern[i] != static_cast<uint8_t>(entry.name[i]))
            return false;
    }
    return true;
}

uint16_t read_word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t read_long(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

DriveSlot::DriveSlot()
{
    index = next_drive_index;
    if (static_cast<size_t>(index) < drive_count)
        drive_slots[index] = this;
    ++next_drive_index;
    alloc_failed = 0;
    entries = new (std::nothrow) DirEntry[snapshot_capacity];
    if (!entries)
        alloc_failed = 1;
}

DriveSlot::~DriveSlot()
{
    delete[] entries;
    if (static_cast<size_t>(index) < drive_count && drive_slots[index] == this)
        drive_slots[index] = nullptr;
    // Slots die in the reverse order of their making, so a new table (a
    // test's) starts at drive index 0 again.
    if (index == next_drive_index - 1)
        --next_drive_index;
}

void set_find_attribute(const char* text)
{
    unsigned value = 0;
    std::sscanf(text, "%x", &value);
    find_attribute = static_cast<uint8_t>(value);
    console_print(" Find attribute = %02X\n", find_attribute);
}

void set_max_files(const char* text)
{
    int value = std::atoi(text);
    if (value >= 1 && value <= snapshot_capacity) {
        max_files = static_cast<int16_t>(value);
        console_print(" Max File = %d\n", value);
    } else {
        console_print(" [ Unknown Max File ] %d\n", value);
    }
}

void entry_from_find_record(DirEntry& entry, const FindRecord& record)
{
    std::memcpy(entry.name, "           ", packed_name_size + 1);
    const char* found = reinterpret_cast<const char*>(record.bytes + FindRecord::name_offset);
    size_t found_length = strnlen(found, FindRecord::name_capacity);
    if (found_length > 0 && found[0] == '.') {
        // "." and "..": the dots stand at the start of the base name.
        for (size_t i = 0; i < found_length && i < packed_name_size; ++i)
            entry.name[i] = found[i];
    } else {
        size_t out = 0;
        for (size_t i = 0; i < found_length && out < packed_name_size; ++i) {
            if (found[i] == '.') {
                out = 8;
                continue;
            }
            entry.name[out++] = found[i];
        }
    }
    entry.attr = record.bytes[FindRecord::attr_offset];
    entry.time = read_word(record.bytes + FindRecord::time_offset);
    entry.date = read_word(record.bytes + FindRecord::date_offset);
    entry.size = read_long(record.bytes + FindRecord::size_offset);
}

void snapshot_build(DriveSlot& slot)
{
    static const uint8_t every_name[packed_name_size] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
    // Asked before the directory is read: a change while it is read makes
    // the next refresh read it again.
    slot.generation = dos_directory_generation(slot.path);
    const char* pattern = make_path(slot, every_name, NoLookup::yes);
    slot.count = 0;
    if (!slot.entries)
        return;
    FindRecord record;
    DosError result = dos_find_first(pattern, find_attribute, record);
    while (result == DosError::none && slot.count < max_files) {
        entry_from_find_record(slot.entries[slot.count], record);
        ++slot.count;
        result = dos_find_next(record);
    }
}

void snapshot_refresh_all()
{
    for (DriveSlot* slot : drive_slots) {
        if (slot && (slot->generation == 0 || dos_directory_generation(slot->path) != slot->generation))
            snapshot_build(*slot);
    }
}

void snapshot_rebuild_all()
{
    for (DriveSlot* slot : drive_slots) {
        if (slot)
            snapshot_build(*slot);
    }
}

int16_t find_forward(const DriveSlot& slot, int16_t start, const uint8_t* pattern, SkipHidden skip_hidden)
{
    // Only records 0 to count - 1 exist: a negative start begins at record 0.
    for (int16_t i = start < 0 ? 0 : start; i < slot.count; ++i) {
        if (entry_matches(slot.entries[i], pattern, skip_hidden))
            return i;
    }
    return -1;
}

int16_t find_backward(const DriveSlot& slot, int16_t start, const uint8_t* pattern, SkipHidden skip_hidden)
{
    if (slot.count <= start)
        return -1;
    for (int16_t i = start; i >= 0; --i) {
        if (entry_matches(slot.entries[i], pattern, skip_hidden))
            return i;
    }
    return -1;
}

const char* make_path(const DriveSlot& slot, const uint8_t* name, NoLookup no_lookup)
{
    char* buffer = plain_path_buf;
    if (no_lookup == NoLookup::no) {
        if (find_forward(slot, 0, name, SkipHidden::no) < 0)
            return nullptr;
        buffer = lookup_path_buf;
    }
    // A path of at most 127 characters, a backslash, 8 + 1 + 3 name bytes and
    // the terminator always fit the buffer (one byte more than the 140 the
    // system had, which a path of 127 characters overran).
    size_t length = strnlen(slot.path, drive_path_capacity - 1);
    std::memcpy(buffer, slot.path, length);
    if (length != 3)
        buffer[length++] = '\\';
    for (size_t i = 0; i < 8 && name[i] != ' '; ++i)
        buffer[length++] = static_cast<char>(name[i]);
    buffer[length++] = '.';
    for (size_t i = 8; i < packed_name_size && name[i] != ' '; ++i)
        buffer[length++] = static_cast<char>(name[i]);
    buffer[length] = '\0';
    return buffer;
}

void set_drive_dir(DriveSlot& slot, const char* arg)
{
    // An argument that would not fit the 128 characters is no path DOS could
    // change to: it gets the notice and is never copied past the buffer.
    char argument[drive_path_capacity];
    size_t length = strnlen(arg, drive_path_capacity);
    if (length >= drive_path_capacity) {
        console_print(" [ Unknown path ] '%s'\n", arg);
        return;
    }
    std::memcpy(argument, arg, length + 1);

    dos_select_disk(drive_number_of(slot.path[0]));
    // The slot's own directory first, so that a relative argument is taken
    // from there; one that is gone leaves the drive where it stands.
    static_cast<void>(dos_change_directory(slot.path));

    if (length > 1 && argument[1] == ':') {
        dos_select_disk(drive_number_of(argument[0]));
        if (length == 2) {
            argument[2] = '.';
            argument[3] = '\0';
        }
    }
    if (dos_change_directory(argument) != DosError::none) {
        console_print(" [ Unknown path ] '%s'\n", argument);
        return;
    }
    dos_current_path(slot.path);
}

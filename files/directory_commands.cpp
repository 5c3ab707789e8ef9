// The commands on a served drive's directory: entry information, find,
// rename, delete, free space and change directory.

#include "files/commands.h"
#include "files/name_check.h"
#include "platform/console/console.h"
#include "protocol/wire.h"
#include "protocol/link.h"

#include <cstring>

namespace {

constexpr uint8_t entry_get = 0;
constexpr uint8_t entry_set = 1;

constexpr uint8_t found_nothing = 0x02;
constexpr uint8_t read_access = 0;
constexpr uint16_t unknown_drive = 0xFFFF;

// The path text of a change of directory: at most 127 characters and a zero.
constexpr size_t dir_text_capacity = 128;


void receive_name(uint8_t (&name)[packed_name_size])
{
    for (uint8_t& byte : name)
        byte = link_get_byte_value();
}

void send_name(const char* name)
{
    for (size_t i = 0; i < packed_name_size; ++i)
        link_put_byte(static_cast<uint8_t>(name[i]));
}

// The path of an entry that the client may change: in the snapshot, and not
// "." or "..", whose paths would name the directory itself or its parent.
const char* changeable_entry_path(const DriveSlot& slot, const uint8_t* name)
{
    if (names_dot_entry(slot, name))
        return nullptr;
    return make_path(slot, name, NoLookup::no);
}

// Sets the entry's date and time (when either is given) and its attribute.
int16_t set_entry_info(DriveSlot& slot, const uint8_t* name)
{
    uint8_t attribute = link_get_byte_value();
    uint16_t time = link_get_word();
    uint16_t date = link_get_word();

    const char* path = changeable_entry_path(slot, name);
    if (!path || link_request_interrupted())
        return -1;
    if (time != 0 || date != 0) {
        DosResult<uint16_t> opened = dos_open(path, read_access);
        if (!opened.ok())
            return -1;
        // The date is set as far as DOS takes it; the attribute decides the answer.
        static_cast<void>(dos_set_file_date_time(opened.value, time, date));
        static_cast<void>(dos_close(opened.value)); // opened for reading: nothing to commit
    }
    // A date and time already set stay so when the attribute is refused.
    if (dos_set_attributes(path, attribute) != DosError::none)
        return -1;
    snapshot_refresh_all();
    link_put_byte(CommandCode::entry_info);
    return 0;
}
// The free space of the file system that holds the slot's directory. Several
// served drives may share one DOS drive (C:), so that drive's current
// directory is made the slot's for the question and then put back: a later
// path relative to the DOS drive ("A:SUB") must not see the difference.
FreeSpace free_space_of(const DriveSlot& slot)
{
    uint8_t drive = static_cast<uint8_t>((slot.path[0] & ~0x20) - 'A');
    char saved[dos_directory_capacity];
    bool restore = dos_current_directory(static_cast<uint8_t>(drive + 1), saved) == DosError::none;
    static_cast<void>(dos_change_directory(slot.path)); // gone: DOS answers for the drive as it stands
    FreeSpace space = dos_free_space(static_cast<uint8_t>(drive + 1)); // A is 1
    if (restore) {
        char back[dos_directory_capacity + 3] = {static_cast<char>('A' + drive), ':', '\\'};
        std::memcpy(back + 3, saved, std::strlen(saved) + 1);
        static_cast<void>(dos_change_directory(back)); // it was current a moment ago
    }
    return space;
}
} // namespace

int16_t cmd_entry_info(DriveSlot& slot)
{
    link_put_byte(CommandCode::entry_info);
    uint8_t sub_function = link_get_byte_value();
    uint8_t name[packed_name_size];
    receive_name(name);

    if (sub_function == entry_get) {
        // "." and ".." may be asked about; they only cannot be changed.
        int16_t found = find_forward(slot, 0, name, SkipHidden::no);
        if (found < 0)
            return -1;
        const DirEntry& entry = slot.entries[found];
        link_put_byte(CommandCode::entry_info);
        link_put_byte(entry.attr);
        link_put_word(entry.time);
        link_put_word(entry.date);
        link_put_long24(entry.size);
        return 0;
    }
    if (sub_function == entry_set)
        return set_entry_info(slot, name);
    return -1;
}

int16_t cmd_find(DriveSlot& slot)
{
    link_put_byte(CommandCode::find);
    uint8_t mode = link_get_byte_value();
    int16_t start = static_cast<int16_t>(link_get_word());
    uint8_t pattern[packed_name_size];
    receive_name(pattern);

    // Bit 0 searches backwards; bit 7 lists hidden entries too.
    int16_t found;
    switch (mode) {
    case FindMode::forward:
        found = find_forward(slot, start, pattern, SkipHidden::yes);
        break;
    case FindMode::backward:
        found = find_backward(slot, start, pattern, SkipHidden::yes);
        break;
    case FindMode::forward_all:
        found = find_forward(slot, start, pattern, SkipHidden::no);
        break;
    case FindMode::backward_all:
        found = find_backward(slot, start, pattern, SkipHidden::no);
        break;
    default:
        return -1;
    }

    if (found < 0) {
        if (!marks_off)
            console_put('*');
        link_put_byte(found_nothing); // no failure: the search simply ends
        return 0;
    }
    link_put_byte(CommandCode::find);
    link_put_word(static_cast<uint16_t>(found));
    send_name(slot.entries[found].name); // the entry's own name, also for a pattern
    return 0;
}

int16_t cmd_rename(DriveSlot& slot)
{
    link_put_byte(CommandCode::rename);
    uint8_t old_name[packed_name_size];
    uint8_t new_name[packed_name_size];
    receive_name(old_name);
    receive_name(new_name);

    const char* old_path = changeable_entry_path(slot, old_name);
    if (!old_path)
        return -1;
    // The new name is checked as a create's name is: one valid 8.3 name, so
    // that the file cannot be moved outside the drive's directory.
    if (!packed_name_is_valid(new_name))
        return -1;
    const char* new_path = make_path(slot, new_name, NoLookup::yes);
    if (link_request_interrupted() || dos_rename(old_path, new_path) != DosError::none)
        return -1; // an existing new name is never replaced
    snapshot_refresh_all();
    link_put_byte(CommandCode::rename);
    return 0;
}

int16_t cmd_delete(DriveSlot& slot)
{
    link_put_byte(CommandCode::remove);
    uint8_t name[packed_name_size];
    receive_name(name);

    const char* path = changeable_entry_path(slot, name);
    if (!path || link_request_interrupted())
        return -1;
    if (dos_delete(path) != DosError::none)
        return -1;
    snapshot_refresh_all();
    link_put_byte(CommandCode::remove);
    return 0;
}

int16_t cmd_free_space(DriveSlot& slot)
{
    link_put_byte(CommandCode::free_space);
    FreeSpace space = free_space_of(slot);
    link_put_byte(CommandCode::free_space);
    // A drive DOS does not know gives no cluster or sector values: it answers
    // as a drive with nothing free.
    uint32_t free_bytes = 0;
    if (space.sectors_per_cluster != unknown_drive) {
        uint32_t cluster_bytes = uint32_t{space.bytes_per_sector} * uint32_t{space.sectors_per_cluster};
        free_bytes = cluster_bytes * uint32_t{space.free_clusters};
    }
    link_put_long24(free_bytes);
    return 0;
}

int16_t cmd_change_dir(DriveSlot& slot)
{
    console_print("\n");
    link_put_byte(CommandCode::change_dir);

    // A byte at or below "!" or FFh ends the text and is not kept. After 127
    // characters reading stops, so a longer text never overflows the buffer:
    // its rest is read as the next request.
    char text[dir_text_capacity];
    size_t length = 0;
    while (length < dir_text_capacity - 1) {
        uint8_t byte = link_get_byte_value();
        if (byte <= 0x21 || byte == 0xFF)
            break;
        text[length++] = static_cast<char>(byte);
    }
    text[length] = '\0';

    if (length > 0)
        set_drive_dir(slot, text); // a path DOS refuses is reported there, the drive stays
    snapshot_build(slot);
    for (size_t i = 0; i < drive_count; ++i) {
        if (drive_slots[i])
            console_print(" %c|%s\n", static_cast<char>('A' + i), drive_slots[i]->path);
    }
    link_put_byte(CommandCode::change_dir);
    return 0;
}

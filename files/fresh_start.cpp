#include "files/fresh_start.h"

#include "files/drive_table.h"
#include "files/handle_io.h"

#include <cstring>

namespace {
// The directory each drive served when the loop began.
char starting_paths[drive_count][drive_path_capacity] = {};
} // namespace

void note_starting_drives()
{
    for (size_t i = 0; i < drive_count; ++i) {
        if (drive_slots[i])
            std::memcpy(starting_paths[i], drive_slots[i]->path, drive_path_capacity);
    }
}

void start_afresh(std::span<HandleRecord> handles)
{
    for (HandleRecord& record : handles) {
        if (record.dos_handle >= 0)
            static_cast<void>(handle_close(record.dos_handle)); // the client that could be told is gone
        record = HandleRecord{};
    }
    for (size_t i = 0; i < drive_count; ++i) {
        DriveSlot* slot = drive_slots[i];
        if (slot && std::strncmp(slot->path, starting_paths[i], drive_path_capacity) != 0)
            set_drive_dir(*slot, starting_paths[i]);
    }
    snapshot_refresh_all(); // what the last client made or removed is seen, as after a close
}

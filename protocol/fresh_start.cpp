#include "protocol/fresh_start.h"

#include "files/handle_io.h"

#include <cstring>

void note_starting_drives(StartingDrives& drives)
{
    for (size_t i = 0; i < drive_count; ++i) {
        if (drive_slots[i])
            std::memcpy(drives.paths[i], drive_slots[i]->path, drive_path_capacity);
    }
}

void start_afresh(HandleRecord (&handles)[handle_count], const StartingDrives& drives)
{
    for (HandleRecord& record : handles) {
        if (record.dos_handle >= 0)
            static_cast<void>(handle_close(record.dos_handle)); // the client that could be told is gone
        record = HandleRecord{};
    }
    for (size_t i = 0; i < drive_count; ++i) {
        DriveSlot* slot = drive_slots[i];
        if (slot && std::strncmp(slot->path, drives.paths[i], drive_path_capacity) != 0)
            set_drive_dir(*slot, drives.paths[i]);
    }
    snapshot_refresh_all(); // what the last client made or removed is seen, as after a close
}

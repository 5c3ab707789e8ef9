#include "protocol/fresh_start.h"

#include "files/handle_io.h"

#include <cstring>
#include <utility>

void note_starting_drives(StartingDrives& drives)
{
    for (size_t i = 0; i < drive_count; ++i) {
        if (drive_slots[i])
            std::memcpy(drives.paths[i], drive_slots[i]->path, drive_path_capacity);
    }
}

void start_afresh(HandleRecord (&handles)[handle_count], StartingDrives& drives)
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
    // Read when the next client asks: a client may come hours later.
    drives.listings_due = true;
}

bool take_listings_due(StartingDrives& drives) { return std::exchange(drives.listings_due, false); }

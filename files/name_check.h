#pragma once
// Checks of the names that a client asks the server to make: a create's name
// and a rename's new name must be one valid DOS 8.3 name, so that the path
// built from them stays inside the drive's directory.

#include "files/drive_table.h"

#include <cstdint>

// True when the 11 bytes are one valid 8.3 name, by the one name rule that
// kobc follows too (packed_short_name_valid in platform/dos/dos_names.h).
bool packed_name_is_valid(const uint8_t* name);

// True when the name, or the snapshot entry that it finds first, is the
// directory's "." or ".." entry. Their paths name the directory itself or
// its parent, so nothing may change them.
bool names_dot_entry(const DriveSlot& slot, const uint8_t* name);

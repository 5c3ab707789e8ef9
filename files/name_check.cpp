// The 8.3 name check of create and rename, and the guard of "." and "..".

#include "files/name_check.h"
#include "platform/dos/dos_names.h"


bool packed_name_is_valid(const uint8_t* name) { return packed_short_name_valid(name); }

bool names_dot_entry(const DriveSlot& slot, const uint8_t* name)
{
    if (name[0] == '.')
        return true;
    int16_t found = find_forward(slot, 0, name, SkipHidden::no);
    return found >= 0 && slot.entries[found].name[0] == '.';
}

// The 8.3 name check of create and rename, and the guard of "." and "..".

#include "files/name_check.h"
#include "platform/dos/dos_names.h"

#include <cstring>

namespace {
constexpr size_t base_size = 8;
constexpr uint8_t pad = ' ';

// A single byte that may stand in a DOS name. Besides the bytes DOS itself
// refuses, 80h, A0h and FDh-FFh are refused: they are no character of code
// page 932, so no host name can be made of them.
bool is_name_byte(uint8_t byte)
{
    if (byte < 0x20 || byte == 0x7F)
        return false; // a control byte
    if (byte == 0x80 || byte == 0xA0 || byte >= 0xFD)
        return false;
    return std::strchr(" .\"*+,/:;<=>?[\\]|", byte) == nullptr;
}

// One part of the name (the base or the extension): characters from the
// start, then nothing but padding. A Shift-JIS pair must lie wholly in it.
bool part_is_valid(const uint8_t* part, size_t size, bool may_be_empty)
{
    size_t length = 0;
    while (length < size && part[length] != pad) {
        uint8_t byte = part[length];
        if (sjis_lead_byte(byte)) {
            if (length + 1 >= size || !sjis_trail_byte(part[length + 1]))
                return false;
            length += 2;
            continue;
        }
        if (!is_name_byte(byte))
            return false;
        ++length;
    }
    for (size_t i = length; i < size; ++i) {
        if (part[i] != pad)
            return false; // a space inside the name
    }
    return length > 0 || may_be_empty;
}
} // namespace

bool packed_name_is_valid(const uint8_t* name)
{
    return part_is_valid(name, base_size, false) &&
           part_is_valid(name + base_size, packed_name_size - base_size, true);
}

bool names_dot_entry(const DriveSlot& slot, const uint8_t* name)
{
    if (name[0] == '.')
        return true;
    int16_t found = find_forward(slot, 0, name, SkipHidden::no);
    return found >= 0 && slot.entries[found].name[0] == '.';
}

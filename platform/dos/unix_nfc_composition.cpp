// NFC by utf8proc (nfc_composition.h).

#include "platform/dos/nfc_composition.h"

#include <utf8proc.h>

#include <cstdlib>

bool compose_nfc(std::string_view valid_utf8, std::string& nfc)
{
    utf8proc_uint8_t* composed = nullptr;
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid_utf8.data()),
                                           static_cast<utf8proc_ssize_t>(valid_utf8.size()), &composed,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length >= 0)
        nfc.assign(reinterpret_cast<const char*>(composed), static_cast<size_t>(length));
    std::free(composed); // utf8proc's malloc, or nullptr
    // Negative: out of memory, or what the caller's check let through and
    // utf8proc does not.
    return length >= 0;
}

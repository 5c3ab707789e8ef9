// Drive names as host names and host names as drive names.

#include "kobc/kobc_entry_names.h"

#include "kobc/kobc_names.h"
#include "platform/dos/dos_aliases.h"
#include "platform/dos/dos_names.h"
#include "platform/host/locale_text.h"

namespace kobc {

namespace {
// The attempts a listing asks for before a name finds a free alias: far
// more than two names that meet ever need (dos_aliases.h).
constexpr unsigned alias_attempts = 32;

bool is_control(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }
} // namespace

bool local_name_of_entry(std::string_view dos_bytes, std::string& local, std::string& reason)
{
    std::string utf8;
    if (!dos_name_to_host(dos_bytes, utf8)) {
        reason = "is no code page 932 (Shift-JIS) text, which every name the server lists is";
        return false;
    }
    local = dos_to_local(dos_bytes);
    if (local.empty() || local == "." || local == "..") {
        reason = "is no name a file may take here";
        return false;
    }
    for (char c : local) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (c == '/' || is_control(byte)) {
            reason = c == '/' ? "holds a \"/\", which would lead out of the folder"
                              : "holds a control character, which no file kobc writes is given";
            return false;
        }
    }
    return true;
}

std::set<std::string> dos_names_of_host_name(std::string_view local)
{
    std::string utf8;
    if (!locale_text_to_utf8(local, utf8))
        utf8 = std::string(local); // the server sees the bytes as they are
    std::set<std::string> names;
    std::string dos;
    if (host_name_to_dos(utf8, dos) && valid_short_name(drop_trailing_dot(dos)))
        names.insert(dos_upper(drop_trailing_dot(dos)));
    AliasSequence aliases(utf8);
    for (unsigned attempt = 0; attempt < alias_attempts; ++attempt)
        names.insert(aliases.alias(attempt));
    return names;
}

} // namespace kobc

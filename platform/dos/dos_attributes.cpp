/*
 * Reads and writes the DOS attribute byte of a host entry and converts its time and size to DOS
 * form. The public functions wrap a path or a descriptor in an Entry, so both kinds share one set
 * of helpers. Reading joins the entry's type and owner write bit from the caller's status with the
 * bits kept in the extended attribute, parsed as text or binary. Storing takes two separate
 * routes, the extended attribute and the permission bits. The status is never refreshed here, so
 * it must describe the same entry as it is now.
 */
#include "platform/dos/dos_attributes.h"

#include "platform/dos/dos.h"
#include "platform/dos/os_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* dos_attrib_name = "user.DOSATTRIB";
constexpr size_t dos_attrib_capacity = 256;

// Samba's binary form: the hex text (empty in newer versions) and its
// terminator, then in NDR (little-endian, aligned) the version, the union
// level again, and the version's record. The attribute is the record's
// first word in version 1 and its second in versions 2 to 5 (after a
// flags word); versions 3 to 5 say in that word whether it is valid.
constexpr uint32_t valid_attribute_flag = 0x00000001;

// Rounds up to a multiple of `alignment`: align(5, 2) is 6 and align(10, 4) is 12.
size_t align(size_t position, size_t alignment) { return (position + alignment - 1) / alignment * alignment; }

bool read_u16(const uint8_t* data, size_t size, size_t position, uint16_t& value)
{
    // Checked before any byte is touched, so a truncated value fails and leaves `value` as it was.
    if (position + 2 > size)
        return false;
    value = static_cast<uint16_t>(data[position] | data[position + 1] << 8);
    return true;
}

bool read_u32(const uint8_t* data, size_t size, size_t position, uint32_t& value)
{
    if (position + 4 > size)
        return false;
    value = static_cast<uint32_t>(data[position]) | static_cast<uint32_t>(data[position + 1]) << 8 |
            static_cast<uint32_t>(data[position + 2]) << 16 | static_cast<uint32_t>(data[position + 3]) << 24;
    return true;
}

// "0x22" (or "22"), as Samba writes and reads the text form.
bool parse_hex_text(const uint8_t* text, size_t length, uint32_t& attributes)
{
    size_t i = 0;
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    // Empty text and a bare "0x" hold no digit and are refused, not read as 0.
    if (i >= length)
        return false;
    uint32_t value = 0;
    for (; i < length; ++i) {
        uint8_t c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // One more shift would push the top digit out of 32 bits. Leading zeros do not count
        // towards this limit.
        if (value > 0x0FFFFFFF)
            return false;
        value = value << 4 | digit;
    }
    attributes = value;
    return true;
}

bool parse_binary(const uint8_t* data, size_t size, size_t text_length, uint32_t& attributes)
{
    // With the text "0x22" the terminator ends at 5, so the version is at 6, its repeat at 8 and
    // the record at 12. With empty text they are at 2, 4 and 8.
    size_t position = align(text_length + 1, 2);
    uint16_t version = 0;
    uint16_t level = 0;
    if (!read_u16(data, size, position, version) || !read_u16(data, size, position + 2, level) || level != version)
        return false;
    position = align(position + 4, 4);
    uint32_t first = 0;
    uint32_t second = 0;
    switch (version) {
    case 1:
        return read_u32(data, size, position, attributes);
    case 2:
        return read_u32(data, size, position + 4, attributes);
    case 3:
    case 4:
    case 5:
        if (!read_u32(data, size, position, first) || !read_u32(data, size, position + 4, second))
            return false;
        if (first & valid_attribute_flag) {
            attributes = second;
            return true;
        }
        // The record calls its own word invalid, so the text in front decides; when that is empty
        // the whole value is refused.
        return parse_hex_text(data, text_length, attributes);
    default:
        return false;
    }
}

// An entry named by a host path, or by an open descriptor of the entry
// itself (not O_PATH), which needs no path and no /proc.
struct Entry {
    // A descriptor of 0 or more wins over the path; at -1 `path` must be set. The string is
    // borrowed and has to outlive the Entry. `link` matters only when reading by path.
    int fd = -1;
    const std::string* path = nullptr;
    FinalLink link = FinalLink::followed;
};

ssize_t get_dos_attrib(const Entry& entry, uint8_t* value, size_t size)
{
    if (entry.fd >= 0)
        return get_attribute_of_descriptor(entry.fd, dos_attrib_name, value, size);
    return entry.link == FinalLink::followed ? get_attribute_of_path(entry.path->c_str(), dos_attrib_name, value, size)
                                             : get_attribute_of_link(entry.path->c_str(), dos_attrib_name, value, size);
}

bool read_entry_attrib(const Entry& entry, uint32_t& attributes)
{
    uint8_t value[dos_attrib_capacity];
    ssize_t size = get_dos_attrib(entry, value, sizeof value);
    // A failed read and an empty value both count as no stored attribute.
    if (size <= 0)
        return false;
    return parse_dos_attrib(value, static_cast<size_t>(size), attributes);
}

int write_entry_attrib(const Entry& entry, uint8_t attributes)
{
    char text[8];
    // Four characters, such as "0x22" for 0x22. `length` leaves out the terminator, so none is
    // stored, which parse_dos_attrib accepts.
    int length = std::snprintf(text, sizeof text, "0x%02x", attributes);
    return entry.fd >= 0 ? set_attribute_of_descriptor(entry.fd, dos_attrib_name, text, static_cast<size_t>(length))
                         : set_attribute_of_path(entry.path->c_str(), dos_attrib_name, text, static_cast<size_t>(length));
}

uint8_t entry_attributes(const Entry& entry, const EntryStatus& status)
{
    bool directory = status.is_directory();
    uint8_t attributes = directory ? DosAttribute::directory : 0;
    if (!(status.permissions & owner_write_permission))
        attributes |= DosAttribute::read_only;
    uint32_t stored = 0;
    // The mask ignores stored read-only and directory bits: the permissions and the entry's type
    // have already settled those.
    if (read_entry_attrib(entry, stored))
        attributes |= static_cast<uint8_t>(stored & dos_attribute_hidden_system_archive);
    else if (!directory)
        attributes |= DosAttribute::archive;
    return attributes;
}

int store_entry_hidden_system_archive(const Entry& entry, const EntryStatus& status, uint8_t attributes)
{
    bool directory = status.is_directory();
    uint8_t wanted = attributes & dos_attribute_hidden_system_archive;
    uint32_t stored = 0;
    bool has_stored = read_entry_attrib(entry, stored);
    uint8_t without = directory ? 0 : DosAttribute::archive;
    if (!has_stored && wanted == without)
        return 0; // reads so already; leave the entry without the attribute
    // The directory bit is written along for other readers of the attribute; entry_attributes
    // masks it out again.
    uint8_t value = wanted | (directory ? DosAttribute::directory : 0);
    int error = write_entry_attrib(entry, value);
    if (error == -ENOTSUP && !(wanted & (DosAttribute::hidden | DosAttribute::system)))
        return 0; // nothing to keep that the entry does not read as already
    return error;
}

int store_entry_read_only(const Entry& entry, const EntryStatus& status, bool read_only)
{
    uint32_t permissions = status.permissions;
    // Mode 0644 becomes 0444 when set. Clearing it under umask 022 gives 0644 again, under umask
    // 002 it gives 0664.
    uint32_t wanted = read_only ? permissions & ~every_write_permission
                                : permissions | owner_write_permission | (every_write_permission & ~creation_mask());
    if (wanted == permissions)
        return 0;
    return entry.fd >= 0 ? set_permissions(entry.fd, wanted) : set_permissions_of_path(entry.path->c_str(), wanted);
}

} // namespace

bool parse_dos_attrib(const uint8_t* data, size_t size, uint32_t& attributes)
{
    const void* terminator = std::memchr(data, 0, size);
    size_t text_length = terminator ? static_cast<size_t>(static_cast<const uint8_t*>(terminator) - data) : size;
    // "0x22" has a text length of 4 and a size of 4, or 5 with its terminator; anything longer has
    // binary data behind the text.
    if (text_length + 1 >= size)
        return parse_hex_text(data, text_length, attributes); // the text alone, terminated or not
    return parse_binary(data, size, text_length, attributes);
}

bool read_dos_attrib(const std::string& host_path, uint32_t& attributes, FinalLink link)
{
    return read_entry_attrib({-1, &host_path, link}, attributes);
}

int write_dos_attrib(const std::string& host_path, uint8_t attributes)
{
    return write_entry_attrib({-1, &host_path}, attributes);
}

uint8_t dos_attributes_of(const std::string& host_path, const EntryStatus& status, FinalLink link)
{
    return entry_attributes({-1, &host_path, link}, status);
}

uint8_t dos_attributes_of(int fd, const EntryStatus& status) { return entry_attributes({fd}, status); }

int store_hidden_system_archive(const std::string& host_path, const EntryStatus& status, uint8_t attributes)
{
    return store_entry_hidden_system_archive({-1, &host_path}, status, attributes);
}

int store_hidden_system_archive(int fd, const EntryStatus& status, uint8_t attributes)
{
    return store_entry_hidden_system_archive({fd}, status, attributes);
}

int store_read_only(const std::string& host_path, const EntryStatus& status, bool read_only)
{
    return store_entry_read_only({-1, &host_path}, status, read_only);
}

int store_read_only(int fd, const EntryStatus& status, bool read_only)
{
    return store_entry_read_only({fd}, status, read_only);
}

DosStamp dos_stamp_from_host(time_t host_time)
{
    tm local{};
    // A time that has no local calendar form gets the earliest DOS date, since month and day 0
    // would be no date.
    if (!::localtime_r(&host_time, &local))
        return {0, (1 << 5) | 1};
    int year = local.tm_year + 1900;
    if (year < 1980)
        return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    if (year > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}; // 2107-12-31 23:59:58
    DosStamp stamp;
    // Seconds are halved to fit five bits, so odd ones round down: 13:45:31 packs to 0x6DAF and
    // reads back as 13:45:30.
    stamp.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    // Seven bits of year from 1980, four of month, five of day: 2024-03-05 packs to 0x5865.
    stamp.date = static_cast<uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return stamp;
}

time_t host_time_from_dos(DosStamp stamp)
{
    tm local{};
    // tm counts years from 1900 and months from 0, DOS from 1980 and 1.
    local.tm_year = 80 + (stamp.date >> 9);
    local.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
    local.tm_mday = stamp.date & 0x1F;
    local.tm_hour = stamp.time >> 11;
    local.tm_min = (stamp.time >> 5) & 0x3F;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    // Lets mktime work out whether summer time applied on that date.
    local.tm_isdst = -1;
    // Fields out of range are carried over, not refused: a date of 0 becomes 1979-11-30.
    return ::mktime(&local);
}

uint32_t dos_size_of(const EntryStatus& status)
{
    if (status.is_directory())
        return 0;
    // A file of 5 GiB reports 0xFFFFFFFF instead of its size modulo 4 GiB.
    if (status.size > 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(status.size);
}

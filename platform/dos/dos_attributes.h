#pragma once
// DOS attributes and dates of host entries.
//
// Directory comes from the entry's type and read-only from the owner's
// write permission. Hidden, system and archive live in the extended
// attribute user.DOSATTRIB, as Samba keeps them: written as the text
// "0xNN", read in that form and in Samba's binary forms (versions 1 to 5),
// so a directory that Samba also shares keeps one set of attributes. An
// entry without it reads as archive (a file) or as nothing more (a
// directory). Dates are the modification time in local time, DOS packed.
// Functions that change an entry answer 0 or -errno; the caller turns it
// into a DOS error.

#include "platform/dos/entry_status.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

constexpr uint8_t dos_attribute_hidden_system_archive = 0x26;

// The attribute bits of a user.DOSATTRIB value (any form), or false when it
// is none that Samba writes.
[[nodiscard]] bool parse_dos_attrib(const uint8_t* data, size_t size, uint32_t& attributes);

// Whether a link at the end of a host path is followed to what it names,
// or its own entry is read.
enum class FinalLink : bool { followed, not_followed };

// Whether the entry at `host_path` carries user.DOSATTRIB, and its bits.
[[nodiscard]] bool read_dos_attrib(const std::string& host_path, uint32_t& attributes,
                                   FinalLink link = FinalLink::followed);

// Writes the text form for the attribute byte; 0 or -errno (-ENOTSUP where
// the file system keeps no extended attributes).
[[nodiscard]] int write_dos_attrib(const std::string& host_path, uint8_t attributes);

// The DOS attribute byte of an entry whose status is `status`.
uint8_t dos_attributes_of(const std::string& host_path, const EntryStatus& status,
                          FinalLink link = FinalLink::followed);

// The functions that take `fd` in place of a host path work on the entry
// that the descriptor holds, which must be opened for reading or writing
// (not O_PATH): they need no path, so neither /proc nor a name that could
// be replaced between a check and its use.
uint8_t dos_attributes_of(int fd, const EntryStatus& status);

// Makes the hidden, system and archive bits of the entry those of
// `attributes`. Where the file system keeps no extended attributes, asking
// for hidden or system fails (-ENOTSUP), while plain archive and nothing
// succeed, since that is what such an entry reads as anyway.
[[nodiscard]] int store_hidden_system_archive(const std::string& host_path, const EntryStatus& status,
                                             uint8_t attributes);
[[nodiscard]] int store_hidden_system_archive(int fd, const EntryStatus& status, uint8_t attributes);

// Maps the read-only bit to the write permission bits: set, all write bits
// go; cleared, the owner's write bit and those the umask allows come back.
[[nodiscard]] int store_read_only(const std::string& host_path, const EntryStatus& status, bool read_only);
[[nodiscard]] int store_read_only(int fd, const EntryStatus& status, bool read_only);

struct DosStamp {
    uint16_t time = 0;
    uint16_t date = 0;
};

// The host time in local time, DOS packed, clamped to 1980-01-01 00:00:00 ..
// 2107-12-31 23:59:58.
DosStamp dos_stamp_from_host(time_t host_time);

// The host time of a DOS packed time and date, taken as local time.
time_t host_time_from_dos(DosStamp stamp);

// The DOS size: the host size clamped to 32 bits, 0 for a directory.
uint32_t dos_size_of(const EntryStatus& status);

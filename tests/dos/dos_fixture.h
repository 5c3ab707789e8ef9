/*
 * Sets up host files with chosen content, modes, times and DOS attribute values, and reads back
 * what a VirtualDos did to them through its drives A: and B:. Search results go from the raw bytes
 * of a FindRecord through found_in into Found values, which find_all gathers and names_of reduces
 * to names. The preparing helpers use fatal gtest assertions, which leave only the helper, so the
 * calling test runs on after a failure. The reading helpers return values to compare, with marker
 * text such as "<missing>" where a string cannot be had.
 */
#pragma once
// Real temporary directories mounted as drives of a VirtualDos, and the
// few host operations the tests prepare them with.

#include "platform/dos/virtual_dos.h"
#include "support/local_time.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

class TemporaryDirectory {
public:
    TemporaryDirectory() = default;
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string at(const std::string& name) const { return dir_.file(name); }

    // An existing file is emptied first, and 0644 counts only when the file is new, so rewriting
    // keeps a mode set before.
    void file(const std::string& name, const std::string& content = "") const
    {
        int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    void directory(const std::string& name) const { ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0) << name; }
    void attribute(const std::string& name, const std::string& value) const
    {
        // The value goes in without a terminating NUL, and flags of 0 create the attribute or
        // replace it.
        ASSERT_EQ(::setxattr(at(name).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << name;
    }
    void mode(const std::string& name, mode_t mode) const { ASSERT_EQ(::chmod(at(name).c_str(), mode), 0); }
    void mtime(const std::string& name, time_t when) const
    {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, 0), 0);
    }

    bool exists(const std::string& name) const
    {
        struct stat status {};
        // lstat looks at the name itself, so a dangling link still exists here.
        return ::lstat(at(name).c_str(), &status) == 0;
    }
    std::string content(const std::string& name) const
    {
        std::string text;
        int fd = ::open(at(name).c_str(), O_RDONLY);
        // Told apart from an empty file, which gives an empty string.
        if (fd < 0)
            return "<missing>";
        char buffer[256];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        return text;
    }
    mode_t mode_of(const std::string& name) const
    {
        struct stat status {};
        ::stat(at(name).c_str(), &status);
        // Drops the file type: 0100644 becomes 0644.
        return status.st_mode & 07777;
    }
    std::string attribute_of(const std::string& name) const
    {
        char value[256];
        ssize_t size = ::getxattr(at(name).c_str(), "user.DOSATTRIB", value, sizeof value);
        return size < 0 ? "<none>" : std::string(value, static_cast<size_t>(size));
    }

private:
    TempDir dir_;
};

// One entry as find first and find next give it.
struct Found {
    std::string name;
    uint8_t attributes = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t size = 0;
};

inline uint16_t record_word(const FindRecord& record, size_t offset)
{
    // Low byte first: 34h 12h reads as 1234h.
    return static_cast<uint16_t>(record.bytes[offset] | record.bytes[offset + 1] << 8);
}

inline Found found_in(const FindRecord& record)
{
    Found found;
    found.name = reinterpret_cast<const char*>(record.bytes + FindRecord::name_offset);
    found.attributes = record.bytes[FindRecord::attr_offset];
    found.time = record_word(record, FindRecord::time_offset);
    found.date = record_word(record, FindRecord::date_offset);
    // The high word is widened before the shift, since a 16-bit value promoted to int could
    // overflow. Words 0001h and 0002h give 20001h, or 131073 bytes.
    found.size = record_word(record, FindRecord::size_offset) |
                 static_cast<uint32_t>(record_word(record, FindRecord::size_offset + 2)) << 16;
    return found;
}

// Everything find first and find next list for `pattern`.
inline std::vector<Found> find_all(DosServices& dos, const std::string& pattern, uint8_t attributes)
{
    std::vector<Found> all;
    FindRecord record;
    // find_next goes on from the record find_first filled, so both get the same one. An error ends
    // the list, and one from find_first gives an empty vector.
    DosError error = dos.find_first(pattern.c_str(), attributes, record);
    while (error == DosError::none) {
        all.push_back(found_in(record));
        error = dos.find_next(record);
    }
    return all;
}

inline std::vector<std::string> names_of(const std::vector<Found>& all)
{
    std::vector<std::string> names;
    for (const Found& found : all)
        names.push_back(found.name);
    return names;
}

// Drives A: and B: on two temporary directories; no keyboard.
class DosDrivesTest : public ::testing::Test {
protected:
    TemporaryDirectory a;
    TemporaryDirectory b;
    // Declared after a and b because its initializer reads their paths; it is also destroyed
    // before them.
    VirtualDos dos{VirtualDosSettings{{{'A', a.path()}, {'B', b.path()}}, 20, -1}};

    std::vector<std::string> listed(const std::string& pattern, uint8_t attributes = 0x37)
    {
        return names_of(find_all(dos, pattern, attributes));
    }
    std::string current(uint8_t drive = 0)
    {
        char out[dos_directory_capacity];
        if (dos.current_directory(drive, out) != DosError::none)
            return "<error>";
        return out;
    }
};

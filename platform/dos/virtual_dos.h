#pragma once
// The virtual DOS: the DOS services over the host file system.
//
// Principles of operation: drives A..Z are host directories (C: is the
// host root unless a mount names it), each with its own current directory
// as in DOS. Every path goes through resolve_dos_path (dos_paths.h), which
// reads host directories through the one listing of what DOS may see
// (dos_listing.h): 8.3 names in code page 932, upper case, the first of
// colliding host names. Attributes and dates come from dos_attributes.h;
// read-only is enforced here, from the attribute, since the host's
// permission check does not hold for root. Handles 5 and up stand for host
// descriptors (dos_handles.h). Host errno values become DOS errors in
// dos_errors.cpp alone. The keyboard and the Ctrl-Break setting are the
// host terminal's (platform/host/terminal.h).

#include "platform/dos/dos.h"
#include "platform/dos/dos_find.h"
#include "platform/dos/dos_handles.h"
#include "platform/dos/dos_paths.h"
#include "platform/host/terminal.h"

#include <string>
#include <utility>
#include <vector>

struct VirtualDosSettings {
    std::vector<std::pair<char, std::string>> mounts; // extra drives: letter, host directory
    unsigned max_open_files = 20;                     // the FILES= limit: handles 5 .. 5+max_open_files-1
    int input_fd = 0;                                 // standard input, for input status / console input
};

class VirtualDos final : public DosServices {
public:
    explicit VirtualDos(VirtualDosSettings settings);
    // Puts the terminal back if Ctrl-Break is still off; files still open
    // are closed, as DOS closes them when a process ends.
    ~VirtualDos() override;
    VirtualDos(const VirtualDos&) = delete;
    VirtualDos& operator=(const VirtualDos&) = delete;

    // Makes C: (the host root "/", unless a mount names C:) current, in the
    // host's current directory; or, when a mounted drive holds that
    // directory, that drive. Fails (an error, no exit) when that
    // directory cannot be written as a DOS path (names not in code page
    // 932, not 8.3, too long); the caller then says so and ends.
    DosError start();

    // From now on every path must lie in one of these directories (DOS
    // paths, as the drives serve them), also when a symbolic link on its way
    // points elsewhere: for a server that others can reach. A path outside
    // is not found.
    DosError confine_to(const std::vector<std::string>& dos_directories);

    uint8_t select_disk(uint8_t drive) override;
    uint8_t current_disk() override;
    DosError current_directory(uint8_t drive, char (&out)[dos_directory_capacity]) override;
    DosError change_directory(const char* path) override;

    uint8_t get_ctrl_break() override;
    void set_ctrl_break(uint8_t state) override;
    bool input_status() override;
    uint8_t console_input() override;

    DosError find_first(const char* pattern, uint8_t attributes, FindRecord& record) override;
    DosError find_next(FindRecord& record) override;

    DosResult<uint16_t> create(const char* path, uint16_t attributes) override;
    DosResult<uint16_t> open(const char* path, uint8_t access) override;
    DosError close(uint16_t handle) override;
    DosResult<uint16_t> read(uint16_t handle, void* buffer, uint16_t count) override;
    DosResult<uint16_t> write(uint16_t handle, const void* buffer, uint16_t count) override;
    DosResult<uint32_t> move_file_pointer(uint16_t handle, uint8_t origin, int32_t offset) override;
    DosError set_file_date_time(uint16_t handle, uint16_t time, uint16_t date) override;
    DosError set_attributes(const char* path, uint16_t attributes) override;
    DosError rename(const char* old_path, const char* new_path) override;
    DosError remove(const char* path) override;
    FreeSpace free_space(uint8_t drive) override;

private:
    // Makes `host_directory` the current directory of drive `letter`.
    DosError start_on(uint8_t letter, const std::string& host_directory);
    DosError resolve(const char* path, PathTarget target, DosLocation& location) const;
    bool within_confinement(const DosLocation& location) const;

    VirtualDosSettings settings_;
    DosDrives drives_;
    uint8_t current_drive_ = 2; // C:
    CtrlBreak ctrl_break_ = CtrlBreak::on;
    ConsoleKeyboard keyboard_;
    DosHandleTable handles_;
    FindSearches searches_;
    std::vector<std::string> confinement_; // real host paths; empty: no confinement
};

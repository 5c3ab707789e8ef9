/*
 * Forwards the free DOS functions to the one installed DosServices object. Most file services pass
 * their answer through noted, which reports an error to the object's failed hook and hands the
 * answer back unchanged; finds, pointer moves and the drive and console queries skip that step.
 * dos_current_path alone combines two services into one answer.
 */
#include "platform/dos/dos.h"

#include <cassert>
#include <cstring>

namespace {
// Held without ownership, and null until dos_install is called.
DosServices* installed_services = nullptr;
}

namespace {
// The error a file service answered, told to the services as well.
DosError noted(DosError error)
{
    if (error != DosError::none)
        dos_services().failed(error);
    return error;
}

template <typename T>
DosResult<T> noted(DosResult<T> result)
{
    // Picks the DosError overload above, so success stays unreported here too. The cast is needed
    // because DosError is nodiscard; the value is returned even beside an error.
    static_cast<void>(noted(result.error));
    return result;
}
} // namespace

void dos_install(DosServices* services) { installed_services = services; }

DosServices& dos_services()
{
    // dos_install must have run with a non-null pointer before any service is used; the assert
    // checks this only in builds without NDEBUG.
    assert(installed_services && "no DOS services installed");
    return *installed_services;
}

uint8_t dos_select_disk(uint8_t drive) { return dos_services().select_disk(drive); }
uint8_t dos_current_disk() { return dos_services().current_disk(); }
DosError dos_current_directory(uint8_t drive, char (&out)[dos_directory_capacity])
{
    return dos_services().current_directory(drive, out);
}
DosError dos_change_directory(const char* path) { return noted(dos_services().change_directory(path)); }
uint8_t dos_get_ctrl_break() { return dos_services().get_ctrl_break(); }
void dos_set_ctrl_break(uint8_t state) { dos_services().set_ctrl_break(state); }
bool dos_input_status() { return dos_services().input_status(); }
uint8_t dos_console_input() { return dos_services().console_input(); }
DosError dos_find_first(const char* pattern, uint8_t attributes, FindRecord& record)
{
    // Not passed through noted: a search ordinarily ends with an error such as no_more_files,
    // which would otherwise be reported as a failure.
    return dos_services().find_first(pattern, attributes, record);
}
DosError dos_find_next(FindRecord& record) { return dos_services().find_next(record); }
DosResult<uint16_t> dos_create(const char* path, uint16_t attributes) { return noted(dos_services().create(path, attributes)); }
DosResult<uint16_t> dos_open(const char* path, uint8_t access) { return noted(dos_services().open(path, access)); }
DosError dos_close(uint16_t handle) { return noted(dos_services().close(handle)); }
DosResult<uint16_t> dos_read(uint16_t handle, void* buffer, uint16_t count)
{
    return noted(dos_services().read(handle, buffer, count));
}
DosResult<uint16_t> dos_write(uint16_t handle, const void* buffer, uint16_t count)
{
    return noted(dos_services().write(handle, buffer, count));
}
DosResult<uint64_t> dos_move_file_pointer(uint16_t handle, uint8_t origin, int64_t offset)
{
    // An error here reaches only the caller, not the failed hook.
    return dos_services().move_file_pointer(handle, origin, offset);
}
DosError dos_set_file_date_time(uint16_t handle, uint16_t time, uint16_t date)
{
    return noted(dos_services().set_file_date_time(handle, time, date));
}
DosError dos_set_attributes(const char* path, uint16_t attributes) { return noted(dos_services().set_attributes(path, attributes)); }
DosError dos_rename(const char* old_path, const char* new_path) { return noted(dos_services().rename(old_path, new_path)); }
DosError dos_delete(const char* path) { return noted(dos_services().remove(path)); }
FreeSpace dos_free_space(uint8_t drive) { return dos_services().free_space(drive); }
uint64_t dos_directory_generation(const char* path) { return dos_services().directory_generation(path); }

void dos_current_path(char (&out)[dos_directory_capacity])
{
    char directory[dos_directory_capacity];
    // Here 0 means A, so 2 gives the letter C; in the next call 0 means the current drive instead.
    uint8_t drive = dos_current_disk();
    if (dos_current_directory(0, directory) != DosError::none)
        directory[0] = '\0';
    // The virtual DOS keeps a whole path within 127 characters; a longer
    // answer is cut rather than overrun.
    out[0] = static_cast<char>('A' + drive);
    out[1] = ':';
    out[2] = '\\';
    size_t length = strnlen(directory, sizeof out - 4);
    std::memcpy(out + 3, directory, length);
    out[3 + length] = '\0';
}

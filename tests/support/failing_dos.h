/*
 * Fixed answers to the DOS services, with no state kept between calls: the drive and directory
 * queries succeed, searches end at once, and calls on a file handle report it as invalid.
 * InstalledDos puts such an object in place for a scope, so the object has to be declared first
 * and outlive it.
 */
#pragma once
// A DOS double whose every service fails or finds nothing; tests derive from
// it and give the few services they need a behaviour.

#include "platform/dos/dos.h"

#include <cstring>

class FailingDos : public DosServices {
public:
    uint8_t select_disk(uint8_t) override { return 26; }
    uint8_t current_disk() override { return 2; }
    // Reports success, so the buffer must hold a terminated string: a caller is free to read it
    // after DosError::none.
    DosError current_directory(uint8_t, char (&out)[dos_directory_capacity]) override
    {
        out[0] = '\0';
        return DosError::none;
    }
    DosError change_directory(const char*) override { return DosError::path_not_found; }
    uint8_t get_ctrl_break() override { return 1; }
    void set_ctrl_break(uint8_t) override {}
    bool input_status() override { return false; }
    // Returns at once instead of waiting for a key, so a test cannot hang here.
    uint8_t console_input() override { return 0; }
    DosError find_first(const char*, uint8_t, FindRecord&) override { return DosError::no_more_files; }
    DosError find_next(FindRecord&) override { return DosError::no_more_files; }
    DosResult<uint16_t> create(const char*, uint16_t) override { return {DosError::access_denied, 0}; }
    DosResult<uint16_t> open(const char*, uint8_t) override { return {DosError::file_not_found, 0}; }
    DosError close(uint16_t) override { return DosError::invalid_handle; }
    DosResult<uint16_t> read(uint16_t, void*, uint16_t) override { return {DosError::invalid_handle, 0}; }
    DosResult<uint16_t> write(uint16_t, const void*, uint16_t) override { return {DosError::invalid_handle, 0}; }
    DosResult<uint64_t> move_file_pointer(uint16_t, uint8_t, int64_t) override { return {DosError::invalid_handle, 0}; }
    DosError set_file_date_time(uint16_t, uint16_t, uint16_t) override { return DosError::invalid_handle; }
    DosError set_attributes(const char*, uint16_t) override { return DosError::file_not_found; }
    DosError rename(const char*, const char*) override { return DosError::file_not_found; }
    DosError remove(const char*) override { return DosError::file_not_found; }
    FreeSpace free_space(uint8_t) override { return {}; }
};

// Installs a DOS double for the life of a test.
class InstalledDos {
public:
    explicit InstalledDos(DosServices& services) { dos_install(&services); }
    // Installs null, not the double that was there before, so these do not nest: the end of an
    // inner one leaves the outer scope with none.
    ~InstalledDos() { dos_install(nullptr); }
};

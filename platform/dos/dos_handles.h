#pragma once
// DOS file handles: small numbers from 5 up, each standing for a host
// descriptor, with a fixed limit (DOS's FILES= setting) so that handles a
// client leaves open cannot exhaust the host.

#include <cstdint>
#include <vector>

constexpr uint16_t first_dos_file_handle = 5; // 0-4 are DOS's standard devices

struct OpenFile {
    int fd = -1;
    uint8_t access = 0; // 0 read, 1 write, 2 both, as service 3Dh takes it
    bool in_read_only_tree = false; // its date may not be set either
};

class DosHandleTable {
public:
    explicit DosHandleTable(unsigned limit);
    ~DosHandleTable(); // commits and closes what is still open, as DOS does at the end of a process
    DosHandleTable(const DosHandleTable&) = delete;
    DosHandleTable& operator=(const DosHandleTable&) = delete;

    bool full() const;
    // The handle for `file`; the table must not be full.
    uint16_t add(OpenFile file);
    // The open file of `handle`, or null.
    const OpenFile* find(uint16_t handle) const;
    // Forgets `handle` and answers its file (fd -1 when it was not open).
    OpenFile release(uint16_t handle);

private:
    std::vector<OpenFile> files_;
};

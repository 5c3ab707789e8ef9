#include "platform/dos/dos_handles.h"

#include "platform/dos/os_files.h"

DosHandleTable::DosHandleTable(unsigned limit) : files_(limit) {}

DosHandleTable::~DosHandleTable()
{
    // A server that quits (a key, a signal) with a file still open keeps
    // what was written to it as a close would: committed first.
    for (OpenFile& file : files_) {
        if (file.fd < 0)
            continue;
        if (file.access != 0)
            static_cast<void>(commit_to_storage(file.fd)); // no one is left to tell of a failure
        static_cast<void>(close_descriptor(file.fd));
    }
}

bool DosHandleTable::full() const
{
    for (const OpenFile& file : files_) {
        if (file.fd < 0)
            return false;
    }
    return true;
}

uint16_t DosHandleTable::add(OpenFile file)
{
    for (size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].fd < 0) {
            files_[i] = file;
            return static_cast<uint16_t>(first_dos_file_handle + i);
        }
    }
    return 0;
}

const OpenFile* DosHandleTable::find(uint16_t handle) const
{
    // The lower bound is tested first, as the subtraction would wrap below it; with a limit of 20,
    // handles 5 to 24 pass.
    if (handle < first_dos_file_handle || size_t{handle} - first_dos_file_handle >= files_.size())
        return nullptr;
    const OpenFile& file = files_[handle - first_dos_file_handle];
    return file.fd >= 0 ? &file : nullptr;
}

// The descriptor stays open and becomes the caller's to close; clearing the slot keeps the
// destructor away from it.
OpenFile DosHandleTable::release(uint16_t handle)
{
    if (!find(handle))
        return {};
    OpenFile file = files_[handle - first_dos_file_handle];
    files_[handle - first_dos_file_handle] = {};
    return file;
}

/*
 * Mounts a file system over a temporary directory and detaches it again before that directory is
 * itself removed.
 */
#include "support/mounted_file_system.h"

#include <sys/mount.h>

MountedFileSystem::MountedFileSystem(const char* type, const std::string& data)
{
    if (!dir_.path().empty())
        mounted_ = ::mount(type, dir_.path().c_str(), type, MS_NOSUID | MS_NODEV, data.c_str()) == 0;
}

MountedFileSystem::~MountedFileSystem()
{
    if (mounted_)
        ::umount2(dir_.path().c_str(), MNT_DETACH);
}

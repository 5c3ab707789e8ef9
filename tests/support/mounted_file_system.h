#pragma once
// A file system of its own mounted on a temporary directory for one test (a
// small tmpfs that fills up, a ramfs that keeps no extended attributes),
// unmounted when the object goes. mounted() is false where the test may not
// mount (no privilege): such tests skip.

#include "support/temp_dir.h"

#include <string>

class MountedFileSystem {
public:
    MountedFileSystem(const char* type, const std::string& data);
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    bool mounted_ = false;
};

#pragma once
// The names of a host directory as the host lists them, "." and ".." left
// out: what the test trees hold, seen without the server.

#include <dirent.h>

#include <set>
#include <string>

// Empty, with `readable` false, when the directory cannot be read.
inline std::set<std::string> host_names_in(const std::string& path, bool* readable = nullptr)
{
    std::set<std::string> names;
    DIR* stream = ::opendir(path.c_str());
    if (readable)
        *readable = stream != nullptr;
    if (!stream)
        return names;
    while (const dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(stream);
    return names;
}

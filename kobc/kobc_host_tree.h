#pragma once
// Host files and folders as kobc's commands and tree walks ask about them,
// through the host-file seam (os_local_files.h), so that they mean the same
// on every host: UTF-8 names, a link told apart from what it leads to.

#include "kobc/os_local_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kobc {

// Whether anything is at `path`: a link (one that leads nowhere too) with
// LocalFollow::link, what it leads to with LocalFollow::target.
bool host_entry_exists(const std::string& path, LocalFollow follow = LocalFollow::link);
// Whether `path` is of `kind`, its last step followed where it is a link
// (LocalFollow::target) or not.
bool is_host_kind(const std::string& path, LocalKind kind, LocalFollow follow = LocalFollow::target);
inline bool is_host_folder(const std::string& path) { return is_host_kind(path, LocalKind::directory); }
// The size of the regular file at `path` (a link followed); UINT64_MAX
// where there is none, as std::filesystem::file_size answers.
uint64_t host_file_size(const std::string& path);

// The folder that holds `path` ("a" for "a/b" and "a/b/"): "" for a name
// alone, "/" for one in the root and for the root itself.
std::string host_parent_folder(const std::string& path);

// The paths of the entries of `folder` ("." and ".." but), each `folder`
// and the name as "FOLDER/NAME", in the host's order; false with the
// reason when the folder could not be read to its end.
bool list_host_paths(const std::string& folder, std::vector<std::string>& paths, std::string& reason);

// Appends the whole of the regular file at `path` (a link followed) to
// `data`; false with the reason ("not a regular file", or the host's).
bool read_host_file(const std::string& path, std::string& data, std::string& reason);

// Removes `path`, a folder with all it holds; a link goes as a link and
// is never entered. False with the reason at the first that stays.
bool remove_host_tree(const std::string& path, std::string& reason);

} // namespace kobc

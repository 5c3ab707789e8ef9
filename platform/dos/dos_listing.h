#pragma once
// What DOS sees of a host directory: its visible entries.
//
// A host entry is visible when it is a file or a directory (after following
// a symbolic link) and its name, written in code page 932, is an 8.3 name.
// It is seen in upper case. When several host names give one DOS name, only
// the first in host byte order is visible, and it is the one every path
// reaches. Both find first and the path lookup read directories through
// this one listing, so what can be found and what can be reached agree.

#include "platform/dos/dos_names.h"

#include <string>
#include <vector>

struct VisibleEntry {
    std::string host_name; // UTF-8, as the host has it
    std::string dos_name;  // code page 932, upper case, "NAME.EXT"
    PackedDosName packed;
    bool directory = false;
};

// The visible entries of `host_directory`, in ascending order of their
// packed names; false (errno set) when the directory cannot be read.
bool list_visible_entries(const std::string& host_directory, std::vector<VisibleEntry>& entries);

// The entry whose packed name is `packed`, or null.
const VisibleEntry* find_visible_entry(const std::vector<VisibleEntry>& entries, const PackedDosName& packed);

// The host path of `name` inside `host_directory` ("/" joins without a
// doubled separator).
std::string host_path_join(const std::string& host_directory, const std::string& name);

#pragma once
// What DOS sees of a host directory: its visible entries.
//
// Every regular file and directory is visible, after following a symbolic
// link that stays inside the served directory; FIFOs, sockets, devices and
// links that lead out are not. Host names that begin with a dot (the host's
// own hidden files) stay invisible unless the drive shows dot files. A host
// name whose code page 932 form (in Unicode NFC) is an 8.3 name is seen as
// it is, in upper case; every other one, and the case twin of a name that
// comes before it in host byte order, is seen under its alias
// (dos_aliases.h), which never equals a real name of the directory. Both
// find first and the path lookup read directories through this one listing,
// so what can be found and what can be reached agree.

#include "platform/dos/beneath.h"
#include "platform/dos/dos_names.h"

#include <string>
#include <string_view>
#include <vector>

struct VisibleEntry {
    std::string host_name; // UTF-8, as the host has it
    std::string dos_name;  // code page 932, upper case, "NAME.EXT": the real name or the alias
    PackedDosName packed;
    bool directory = false;
    bool link = false;  // a symbolic link: what it points at is what counts
    bool alias = false; // listed under its alias

    // How a current directory names it: the host name's own code page 932
    // form where that is the 8.3 name, else the alias.
    std::string directory_name() const;
};

struct ListingRules {
    bool dot_files = false;
    ResolveBy resolve_by = ResolveBy::kernel;
};

// The visible entries of the directory `relative` beneath `root`, in
// ascending order of their packed names; false (errno set) when the
// directory cannot be read.
bool list_visible_entries(const BeneathRoot& root, std::string_view relative, const ListingRules& rules,
                          std::vector<VisibleEntry>& entries);

// The entry whose packed name is `packed`, or null.
const VisibleEntry* find_visible_entry(const std::vector<VisibleEntry>& entries, const PackedDosName& packed);

// The entry a path component names: its DOS name or alias without regard to
// ASCII case, or its host name written out whole. Null when none.
const VisibleEntry* find_component(const std::vector<VisibleEntry>& entries, std::string_view component);

// The host path of `name` inside `host_directory` ("/" joins without a
// doubled separator).
std::string host_path_join(const std::string& host_directory, const std::string& name);

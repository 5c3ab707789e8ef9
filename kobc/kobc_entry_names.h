#pragma once
// Where drive names and host names meet, by the server's own name rules.
//
// A name from the server is whatever bytes it sends. Turned into a host
// name it must stay a name inside the folder it is written to: one that
// is no code page 932 text (no server lists such a name; its bytes would
// go to the host as they are), or that holds "/", NUL or a control byte,
// or is "." or ".." (or nothing) once converted, is refused, and the
// caller leaves that entry out.
//
// The other way, a host name is listed on a drive under its own 8.3 name
// (upper case) when it has one, else under an alias (dos_aliases.h); the
// younger of two case twins, and a name whose alias another took, under a
// later alias. So a host name stands for a set of DOS names, and a drive
// entry is the host file's counterpart when its name is in that set.

#include <set>
#include <string>
#include <string_view>

namespace kobc {

// The host name (the terminal's character set) that the drive entry
// `dos_bytes` takes; false with the reason where it would leave the folder.
bool local_name_of_entry(std::string_view dos_bytes, std::string& local, std::string& reason);

// Every DOS name that the host name `local` (the terminal's character set)
// may be listed under: its 8.3 name where it has one, and its aliases.
std::set<std::string> dos_names_of_host_name(std::string_view local);

} // namespace kobc

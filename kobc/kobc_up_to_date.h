#pragma once
// When mirror may leave a file as it is: only when both copies are
// provably the same.
//
// DOS keeps a date in steps of two seconds, so a file changed again within
// the step it was copied in keeps its date: a copy taken then cannot be
// told from a later version by the date. Mirror therefore reads a source
// only once the step of its date has passed on this host's clock (it waits
// the second or three that takes, for a file written just now), and never
// calls a host copy up to date when the copy was written (its ctime) less
// than half a second after the step of its date ended, which covers a copy
// from an older kobc and a server whose clock runs ahead. Then the date as DOS
// keeps it and the size must agree; a text file's host form is measured as
// it is and as it would be on the drive (CR LF, with or without DOS's 1Ah
// at the end).
// With --checksum the date does not count: both contents are read and
// compared.

#include "kobc/kobc_dates.h"
#include "kobc/kobc_listing.h"

#include <csignal>
#include <functional>
#include <string>

namespace kobc {

// Which side mirror writes: the copy.
enum class CopySide : uint8_t { host, drive };

// Reads the drive's file whole; false when it cannot be read.
using DriveReader = std::function<bool(std::string& data)>;

// Whether the host file `local` and the drive's `entry` hold the same
// (`text`: in their two text forms); `read_drive` is asked only with
// --checksum.
bool up_to_date(const Session& session, const std::string& local, const DriveEntry& entry, bool text, CopySide copy,
                const DriveReader& read_drive);

// Waits until the DOS step of the host file `path`'s date (and a second
// more) has passed on this host's clock, no longer than that step takes
// and not once the stop flag is set; -vv tells it.
void settle_host_file(const Session& session, const std::string& path);

// A drive file's date and size as they are now, once a change to it would
// get another date: waits as above (`shown` names it), then asks the drive
// again.
DriveEntry settled_entry(const Session& session, uint8_t drive, const DriveEntry& entry, const std::string& shown);

} // namespace kobc

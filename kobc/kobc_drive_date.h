#pragma once
// Giving a file on the drive its source's date, once it is closed and in
// place (mirror, put -p): an entry-information set, which also marks the
// file archive, as DOS marks a file it writes.

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_dates.h"

#include <string>

namespace kobc {

// exit_done, or the failure reported (`shown` names the file).
int date_drive_file(const Session& session, uint8_t drive, const kob_client::PackedName& packed,
                    const std::string& shown, DosStamp stamp);

} // namespace kobc

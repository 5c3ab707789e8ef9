// A drive file dated as its source.

#include "kobc/kobc_drive_date.h"

#include "kobc/kobc_listing.h"

namespace kobc {

// Sets a drive file's attribute, time and date in one request, so a single answer decides the exit
// status.
int date_drive_file(const Session& session, uint8_t drive, const kob_client::PackedName& packed,
                    const std::string& shown, DosStamp stamp)
{
    tell_request(session, "date " + shown);
    auto dated = kob_client::entry_info_set(session.line, drive, packed, DosAttribute::archive, stamp.time, stamp.date);
    // Nothing is undone here on failure; the caller only gets the reported status.
    if (!dated.ok())
        return report_failure(session, shown, dated.error, "the server could not set its date");
    return exit_done;
}

} // namespace kobc

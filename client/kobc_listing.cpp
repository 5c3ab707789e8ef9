// Reading a drive's directory.

#include "client/kobc_listing.h"

#include <algorithm>
#include <cstdio>

namespace kobc {

using kob_client::ClientError;

bool same_names(const std::vector<DriveEntry>& one, const std::vector<DriveEntry>& other)
{
    // The four-iterator form also compares lengths, so one extra entry makes the lists differ.
    // Entries are paired by position: the same names in another order count as different.
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const DriveEntry& a, const DriveEntry& b) {
                          return a.dos == b.dos && a.directory() == b.directory();
                      });
}

kob_client::PackedName every_entry()
{
    kob_client::PackedName all;
    // A '?' fills every position, the padding of short names included.
    all.fill('?');
    return all;
}

void tell_request(const Session& session, const std::string& text)
{
    if (session.copy.verbose)
        std::fprintf(stderr, "kobc: > %s\n", text.c_str());
}

ClientError list_directory(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                           std::vector<DriveEntry>& entries, bool with_dots)
{
    // Drives count from 0, so drive 2 is shown as "find C:".
    tell_request(session, std::string("find ") + static_cast<char>('A' + drive) + ":");
    auto found = kob_client::list_entries(session.line, drive, pattern, FindMode::forward_all);
    if (!found.ok())
        return found.error;
    for (const kob_client::Found& one : found.value) {
        std::string dos = kob_client::unpack_name(one.name);
        // Tested before the information request, so a skipped dot entry costs no exchange on the
        // line.
        if (!with_dots && (dos == "." || dos == ".."))
            continue;
        auto info = kob_client::entry_info_get(session.line, drive, one.name);
        if (!info.ok()) {
            if (info.error == ClientError::refused)
                continue; // it went away while the directory was listed
            // Any other error ends the listing, but entries appended so far stay in the caller's
            // vector, which is not cleared at the start either.
            return info.error;
        }
        entries.push_back({dos, one.name, info.value});
    }
    return ClientError::none;
}

} // namespace kobc

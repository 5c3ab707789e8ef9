// Reading a drive's directory.

#include "client/kobc_listing.h"

#include "client/kobc_command_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace kobc {

using kob_client::ClientError;

namespace {
using StopFlag = const volatile std::sig_atomic_t*;

// Reads a drive's directory in two passes over the line: find_all collects the matches by index,
// then read_listing asks for the entry information of each. Between them listing_is_full checks
// whether the server's limit may have cut the list. The outcome travels in a DriveListing, whose
// `end` says why reading stopped and whose other fields carry the details for report_listing.
// read_drive_listing passes on the session's stop flag, while list_directory passes none and boils
// the outcome down to a ClientError.
bool stop_asked(StopFlag stop) { return stop && *stop; }

// The session's line, whose receives end at once once `stop` is set: a
// server that stalls in the middle of a listing holds no stopped kobc.
kob_client::ClientLine stoppable_line(const Session& session, StopFlag stop)
{
    // A copy, so the flag is set for this request and the session's own line stays as it is.
    kob_client::ClientLine line = session.line;
    line.stop = stop;
    return line;
}

// The finds: every match in index order, each start one past the index
// before. Fills `found` and sets `listing.end`; the highest index seen in
// `highest` (-1 when none).
void find_all(const Session& session, StopFlag stop, uint8_t drive, const kob_client::PackedName& pattern,
              std::vector<kob_client::Found>& found, DriveListing& listing, int& highest)
{
    highest = -1;
    // Matches at indexes 0, 3 and 4 are asked for from 0, 1, 4 and 5; the last request finds
    // nothing and ends the loop.
    for (unsigned start = 0;;) {
        if (stop_asked(stop)) {
            listing.end = ListingEnd::stopped;
            return;
        }
        auto one = kob_client::find(stoppable_line(session, stop), drive, FindMode::forward_all,
                                    static_cast<int16_t>(start), pattern);
        if (!one.ok()) {
            listing.end = ListingEnd::line_failed;
            listing.error = one.error;
            return;
        }
        // Finding nothing more is the normal end, so `end` keeps the value it came with.
        if (!one.value.found)
            return;
        // An index below `start` would let a server that repeats itself keep the loop going for
        // ever. Asked from 5 and answered 3, the listing ends as runaway, with both numbers kept
        // for the message. The upper bound limits how far `start` can grow.
        if (one.value.index < start || one.value.index >= most_listed_entries) {
            listing.end = ListingEnd::runaway;
            listing.runaway_index = one.value.index;
            listing.asked_from = start;
            return;
        }
        found.push_back(one.value);
        highest = one.value.index;
        start = one.value.index + 1u;
    }
}

// Whether the drive's directory lists as many entries as the server's
// limit: the last index it can give, asked for with a pattern that every
// entry matches.
ClientError listing_is_full(const Session& session, uint8_t drive, int highest, bool every, bool& full)
{
    // Indexes count from 0: with max_files at 64 the last is 63.
    unsigned last = session.max_files - 1u;
    full = highest >= static_cast<int>(last);
    // With the every-entry pattern find_all has already seen whatever sits at the last index, so
    // `highest` settles it and no request is needed.
    if (full || every)
        return ClientError::none;
    // A narrower pattern says nothing of the entries it passed over, so the last index is asked
    // for directly.
    auto one = kob_client::find(session.line, drive, FindMode::forward_all, static_cast<int16_t>(last), every_entry());
    full = one.ok() && one.value.found;
    return one.error;
}
} // namespace

bool same_names(const std::vector<DriveEntry>& one, const std::vector<DriveEntry>& other)
{
    // Compares in order, so the same names in another order count as different, and so do lists of
    // unequal length. Sizes and dates are not looked at.
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const DriveEntry& a, const DriveEntry& b) {
                          return a.dos == b.dos && a.directory() == b.directory();
                      });
}

kob_client::PackedName every_entry()
{
    kob_client::PackedName all;
    // In a DOS pattern '?' matches any character, so a name filled with it matches every name.
    all.fill('?');
    return all;
}

void tell_request(const Session& session, const std::string& text)
{
    if (session.copy.verbose >= 2)
        std::fprintf(stderr, "kobc: > %s\n", text.c_str());
}

namespace {
DriveListing read_listing(const Session& session, StopFlag stop, uint8_t drive, const kob_client::PackedName& pattern,
                          bool with_dots)
{
    DriveListing listing;
    tell_request(session, std::string("find ") + static_cast<char>('A' + drive) + ":");
    std::vector<kob_client::Found> found;
    int highest = -1;
    find_all(session, stop, drive, pattern, found, listing, highest);
    // After a find pass cut short there are no entries at all, even if some matches were found, as
    // their information was not yet asked for.
    if (!listing.complete())
        return listing;
    if (ClientError error = listing_is_full(session, drive, highest, pattern == every_entry(), listing.may_be_cut);
        error != ClientError::none) {
        listing.end = ListingEnd::line_failed;
        listing.error = error;
        return listing;
    }
    for (const kob_client::Found& one : found) {
        if (stop_asked(stop)) {
            listing.end = ListingEnd::stopped;
            return listing;
        }
        std::string dos = kob_client::unpack_name(one.name);
        // Skipped before the request, so unwanted dots cost no exchange on the line.
        if (!with_dots && (dos == "." || dos == ".."))
            continue;
        auto info = kob_client::entry_info_get(stoppable_line(session, stop), drive, one.name);
        if (!info.ok()) {
            if (info.error == ClientError::refused)
                continue; // it went away while the directory was listed
            listing.end = ListingEnd::line_failed;
            listing.error = info.error;
            return listing;
        }
        listing.entries.push_back({dos, one.name, info.value});
    }
    return listing;
}
} // namespace

DriveListing read_drive_listing(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                                bool with_dots)
{
    return read_listing(session, session.stop, drive, pattern, with_dots);
}

ClientError list_directory(const Session& session, uint8_t drive, const kob_client::PackedName& pattern,
                           std::vector<DriveEntry>& entries, bool with_dots)
{
    // A walk is put back whole (kobc_paths.h): no stop half way.
    DriveListing listing = read_listing(session, nullptr, drive, pattern, with_dots);
    // Handed over whatever the end was: after a line failure these are the entries read so far, so
    // a caller must look at the returned error.
    entries = std::move(listing.entries);
    // find_all records a runaway in `end` and sets no `error` for it, so it is given one here to
    // reach the caller as a failure.
    if (listing.end == ListingEnd::runaway)
        return ClientError::unexpected;
    return listing.error;
}

int report_listing(const Session& session, const std::string& shown, const DriveListing& listing)
{
    // A stop makes a waiting receive fail, which is recorded as a line failure. The flag tells the
    // two apart, so the user reads of a stop and gets exit_stopped.
    if (listing.end == ListingEnd::line_failed && session.stop && *session.stop)
        return report(shown, "stopped while the drive was listed", exit_stopped); // the wait was cut short
    switch (listing.end) {
    case ListingEnd::complete:
        return exit_done;
    case ListingEnd::stopped:
        return report(shown, "stopped while the drive was listed", exit_stopped);
    case ListingEnd::runaway:
        return report(shown,
                      "the server's find answered entry " + std::to_string(listing.runaway_index) +
                          " when asked from entry " + std::to_string(listing.asked_from) +
                          (listing.runaway_index < listing.asked_from
                               ? " (it does not advance)"
                               : " (beyond the " + std::to_string(most_listed_entries) + " a drive lists)") +
                          ": the listing ends there",
                      exit_refused);
    case ListingEnd::line_failed:
        break;
    }
    return report_failure(session, shown, listing.error, "the server refused the search");
}

void warn_if_cut(const Session& session, const std::string& shown, const DriveListing& listing,
                 const std::string& consequence)
{
    if (!listing.may_be_cut)
        return;
    // report is called for its message alone; its status is dropped, so a listing that may be cut
    // does not become a failure here.
    report(shown,
           "the drive lists " + std::to_string(session.max_files) + (session.max_files == 1 ? " entry" : " entries") +
               ", the most the server lists (kob -F; kobc --max-files=N for a server started with another "
               "-F): there may be more that it does not show" +
               (consequence.empty() ? "" : "; " + consequence),
           exit_done);
}

} // namespace kobc

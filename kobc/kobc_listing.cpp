// Reading a drive's directory.

#include "kobc/kobc_listing.h"

#include "kobc/kobc_command_support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>

namespace kobc {

using kob_client::ClientError;

namespace {
using StopFlag = const volatile std::sig_atomic_t*;

bool stop_asked(StopFlag stop) { return stop && *stop; }

// The session's line, whose receives end at once once `stop` is set: a
// server that stalls in the middle of a listing holds no stopped kobc.
kob_client::ClientLine stoppable_line(const Session& session, StopFlag stop)
{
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
        if (!one.value.found)
            return;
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

// Entry information requests in flight at once. Each reads its whole body
// before it answers, found or not, so the answers come back whole and in
// order, and the line carries requests one way while answers come the
// other. Eight of 14 bytes stay far below the 240 bytes at which the
// server's receive ring of 256 holds the line.
constexpr size_t lookups_in_flight = 8;

ClientError send_lookup(const kob_client::ClientLine& line, uint8_t drive, const kob_client::PackedName& name)
{
    constexpr uint8_t get_information = 0x00;
    std::array<uint8_t, 3 + 11> request{CommandCode::entry_info, drive, get_information};
    std::copy(name.begin(), name.end(), request.begin() + 3);
    return kob_client::send_bytes(line, request.data(), request.size());
}

// One answer: the echo, then the code and the information, or FFh for a
// name the drive does not list.
ClientError receive_lookup(const kob_client::ClientLine& line, bool& found, kob_client::EntryInfo& info)
{
    kob_client::Bytes bytes;
    if (ClientError error = kob_client::receive_bytes(line, 2, bytes); error != ClientError::none)
        return error;
    found = bytes[1] == CommandCode::entry_info;
    if (bytes[0] != CommandCode::entry_info || (!found && bytes[1] != kob_client::error_byte))
        return ClientError::unexpected; // out of step: the caller gives up
    if (!found)
        return ClientError::none;
    if (ClientError error = kob_client::receive_bytes(line, 8, bytes); error != ClientError::none)
        return error;
    info.attribute = bytes[2];
    info.time = static_cast<uint16_t>(bytes[3] | bytes[4] << 8);
    info.date = static_cast<uint16_t>(bytes[5] | bytes[6] << 8);
    info.size = static_cast<uint32_t>(bytes[7] | bytes[8] << 8 | bytes[9] << 16);
    return ClientError::none;
}

// The entry information of each of `names`, into `entries` for those the
// drive lists. Once the stop flag is set no more is asked; what is in
// flight is still taken, and the listing ends stopped.
void look_up_all(const Session& session, StopFlag stop, uint8_t drive, const std::vector<kob_client::PackedName>& names,
                 DriveListing& listing)
{
    kob_client::ClientLine line = stoppable_line(session, stop);
    size_t sent = 0;
    for (size_t received = 0; received < names.size(); ++received) {
        while (sent < names.size() && sent - received < lookups_in_flight && !stop_asked(stop)) {
            if (ClientError error = send_lookup(line, drive, names[sent]); error != ClientError::none) {
                listing.end = ListingEnd::line_failed;
                listing.error = error;
                return;
            }
            ++sent;
        }
        if (sent == received) {
            listing.end = ListingEnd::stopped;
            return;
        }
        bool found = false;
        kob_client::EntryInfo info;
        if (ClientError error = receive_lookup(line, found, info); error != ClientError::none) {
            listing.end = ListingEnd::line_failed;
            listing.error = error;
            return;
        }
        if (found) // else: not there, or it went away while the directory was listed
            listing.entries.push_back({kob_client::unpack_name(names[received]), names[received], info});
    }
}

// Whether the drive's directory lists as many entries as the server's
// limit: the last index it can give, asked for with a pattern that every
// entry matches.
ClientError listing_is_full(const Session& session, uint8_t drive, int highest, bool every, bool& full)
{
    unsigned last = session.max_files - 1u;
    full = highest >= static_cast<int>(last);
    if (full || every)
        return ClientError::none;
    auto one = kob_client::find(session.line, drive, FindMode::forward_all, static_cast<int16_t>(last), every_entry());
    full = one.ok() && one.value.found;
    return one.error;
}
} // namespace

bool same_names(const std::vector<DriveEntry>& one, const std::vector<DriveEntry>& other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const DriveEntry& a, const DriveEntry& b) {
                          return a.dos == b.dos && a.directory() == b.directory();
                      });
}

kob_client::PackedName every_entry()
{
    kob_client::PackedName all;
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
    if (!listing.complete())
        return listing;
    if (ClientError error = listing_is_full(session, drive, highest, pattern == every_entry(), listing.may_be_cut);
        error != ClientError::none) {
        listing.end = ListingEnd::line_failed;
        listing.error = error;
        return listing;
    }
    std::vector<kob_client::PackedName> names;
    for (const kob_client::Found& one : found) {
        std::string dos = kob_client::unpack_name(one.name);
        if (with_dots || (dos != "." && dos != ".."))
            names.push_back(one.name);
    }
    tell_request(session, "entry info of " + std::to_string(names.size()) + " on " + static_cast<char>('A' + drive) + ":");
    look_up_all(session, stop, drive, names, listing);
    return listing;
}
} // namespace

DriveListing look_up_drive_names(const Session& session, uint8_t drive, const std::vector<std::string>& dos_names)
{
    DriveListing listing;
    std::vector<kob_client::PackedName> names;
    for (const std::string& dos : dos_names)
        names.push_back(kob_client::pack_name(dos));
    tell_request(session, "entry info of " + std::to_string(names.size()) + " on " + static_cast<char>('A' + drive) + ":");
    look_up_all(session, session.stop, drive, names, listing);
    // Where every name is listed, no entry the server does not show can be
    // in the way: the cut matters to a name it does not list.
    if (!listing.complete() || listing.entries.size() == names.size())
        return listing;
    if (ClientError error = listing_is_full(session, drive, -1, false, listing.may_be_cut); error != ClientError::none) {
        listing.end = ListingEnd::line_failed;
        listing.error = error;
    }
    return listing;
}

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
    entries = std::move(listing.entries);
    if (listing.end == ListingEnd::runaway)
        return ClientError::unexpected;
    return listing.error;
}

int report_listing(const Session& session, const std::string& shown, const DriveListing& listing)
{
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
    report(shown,
           "the drive lists " + std::to_string(session.max_files) + (session.max_files == 1 ? " entry" : " entries") +
               ", the most the server lists (kob -F; kobc --max-files=N for a server started with another "
               "-F): there may be more that it does not show" +
               (consequence.empty() ? "" : "; " + consequence),
           exit_done);
}

} // namespace kobc

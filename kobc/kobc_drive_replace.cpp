// Putting a file on the drive through a temporary name.

#include "kobc/kobc_drive_replace.h"

#include "kobc/kobc_listing.h"
#include "protocol/wire.h"

#include <algorithm>

namespace kobc {

using kob_client::ClientError;
using kob_client::PackedName;

namespace {
constexpr uint8_t new_file_attribute = DosAttribute::archive; // as DOS marks a file it writes

std::string shown_temporary(const DriveTarget& target)
{
    std::string shown = target.shown.substr(0, target.shown.find_last_of(":\\") + 1);
    return shown + kob_client::unpack_name(temporary_name(target.packed));
}

// A temporary file that an earlier put of this name left is removed.
int remove_leftover(const Session& session, const DriveTarget& target)
{
    PackedName temporary = temporary_name(target.packed);
    auto entry = kob_client::entry_info_get(session.line, target.drive, temporary);
    if (!entry.ok())
        return entry.error == ClientError::refused ? exit_done : report_failure(session, target.shown, entry.error, "");
    tell_request(session, "delete " + shown_temporary(target));
    auto deleted = kob_client::delete_entry(session.line, target.drive, temporary);
    if (!deleted.ok())
        return report_failure(session, shown_temporary(target), deleted.error,
                              "an earlier put left it and the server will not delete it");
    return exit_done;
}

// Opens what an earlier put left under the temporary name when it can be
// continued (`from` its length, `opened` set); else removes it.
int continue_temporary(const Session& session, const DriveTarget& target, const PutResume& resume, uint64_t& from,
                       bool& opened)
{
    PackedName temporary = temporary_name(target.packed);
    auto entry = kob_client::entry_info_get(session.line, target.drive, temporary);
    if (!entry.ok())
        return entry.error == ClientError::refused ? exit_done : report_failure(session, target.shown, entry.error, "");
    TailCheck fit = entry.value.size > target.size ? TailCheck::longer : TailCheck::beyond;
    if (entry.value.size <= target.size && entry.value.size <= resume_limit) {
        tell_request(session, "open " + shown_temporary(target));
        auto open = kob_client::open_file(session.line, kobc_handle, target.drive, OpenMode::read_write, temporary);
        kob_client::Answer<kob_client::HandleInfo> info;
        if (open.ok())
            info = kob_client::handle_info(session.line, kobc_handle);
        if (!open.ok() || !info.ok())
            return report_failure(session, shown_temporary(target), open.ok() ? info.error : open.error,
                                  "the server could not open what an earlier put left");
        uint64_t length = info.value.length;
        size_t check = static_cast<size_t>(std::min<uint64_t>(length, resume_check_bytes));
        kob_client::Bytes expected;
        ClientError error = ClientError::none;
        fit = length <= target.size ? TailCheck::differs : TailCheck::longer;
        if (length <= target.size && resume.read_at(length - check, check, expected))
            fit = check == 0 ? TailCheck::fits
                             : drive_bytes_match(session.line, kobc_handle, length - check, expected, error);
        if (fit == TailCheck::failed)
            return report_failure(session, shown_temporary(target), error, "the server could not read it");
        if (fit == TailCheck::fits && resume.skip_to(length)) {
            from = length;
            opened = true;
            report(shown_temporary(target), "continued from byte " + std::to_string(from), exit_done);
            return exit_done;
        }
        kob_client::close_file(session.line, kobc_handle);
    }
    report(shown_temporary(target), part_refused_text(fit, target.local, target.shown + " goes whole"), exit_done);
    return remove_leftover(session, target);
}

// The create of the temporary, which truncates what an earlier put left
// there; where it is refused, a leftover that keeps it out (one made
// read-only) is removed and the create asked again.
int create_temporary(const Session& session, const DriveTarget& target)
{
    tell_request(session, "create " + shown_temporary(target));
    PackedName temporary = temporary_name(target.packed);
    auto created = kob_client::create_file(session.line, kobc_handle, target.drive, new_file_attribute, temporary);
    if (created.error == ClientError::refused) {
        if (int status = remove_leftover(session, target); status != exit_done)
            return status;
        created = kob_client::create_file(session.line, kobc_handle, target.drive, new_file_attribute, temporary);
    }
    if (created.ok())
        return exit_done;
    if (created.error != ClientError::refused)
        return report_failure(session, target.shown, created.error, "");
    DriveName name;
    name.drive = target.drive;
    name.shown = target.shown;
    // A file of that name to ask by tells a read-only drive by its name.
    return report_refused_change(session, name, target.replaces ? &target.packed : nullptr,
                                 "the server refused to create it (as " + shown_temporary(target) +
                                     " until it is whole; the server's console says why)");
}

// The answers of the requests that went with the write's check.
struct AfterWrite {
    kob_client::Reply closed{ClientError::timeout, {}};
    kob_client::Reply dated;
    kob_client::Answer<kob_client::EntryInfo> listed;
};

// The close of the new file, its date (where it takes one) and, for a
// replace, the look that the drive lists it, asked in this order.
kob_client::Bytes requests_after_write(const DriveTarget& target)
{
    PackedName temporary = temporary_name(target.packed);
    kob_client::Bytes requests = kob_client::close_request(kobc_handle);
    auto add = [&](const kob_client::Bytes& more) { requests.insert(requests.end(), more.begin(), more.end()); };
    if (target.stamp) {
        add(kob_client::entry_info_set_request(target.drive, temporary, DosAttribute::archive, target.stamp->time,
                                               target.stamp->date));
    }
    if (target.replaces)
        add(kob_client::entry_info_get_request(target.drive, temporary));
    return requests;
}

// Takes their answers; a line that fails leaves the later ones as failed.
AfterWrite take_after_write(const Session& session, const DriveTarget& target)
{
    AfterWrite after;
    tell_request(session, "close " + shown_temporary(target));
    after.closed = kob_client::receive_answer(session.line, CommandCode::close);
    bool in_step = after.closed.ok() || after.closed.error == ClientError::refused;
    if (target.stamp) {
        tell_request(session, "date " + shown_temporary(target));
        after.dated = in_step ? kob_client::receive_answer(session.line, CommandCode::entry_info)
                              : kob_client::Reply{after.closed.error, {}};
        in_step = after.dated.ok() || after.dated.error == ClientError::refused;
    }
    if (target.replaces) {
        after.listed.error = after.closed.error;
        if (in_step)
            after.listed = kob_client::receive_entry_info(session.line);
    }
    return after;
}

// After a transfer that failed: the temporary file goes where the line
// still serves. The tail of the message says what the drive holds now.
std::string discard_temporary(const Session& session, const DriveTarget& target, const TransferResult& result,
                              bool keep, bool closed_already)
{
    std::string old_state = target.replaces ? target.shown + " on the drive is as it was" : "";
    if (keep && result.end != TransferEnd::mismatch) {
        if (result.end != TransferEnd::line_failed && !closed_already)
            kob_client::close_file(session.line, kobc_handle);
        std::string part = result.on_drive >= 0 ? "the first " + std::to_string(result.on_drive) + " of " +
                                                      std::to_string(target.size) + " bytes"
                                                : "a part of it";
        return "; the drive keeps " + part + " as " + shown_temporary(target) + ", which put -c continues" +
               (target.replaces ? "; " + old_state : "");
    }
    if (result.end != TransferEnd::line_failed) {
        bool closed = closed_already || kob_client::close_file(session.line, kobc_handle).ok();
        if (closed && kob_client::delete_entry(session.line, target.drive, temporary_name(target.packed)).ok())
            return "; " + (target.replaces ? old_state : "nothing of it was kept on the drive");
    }
    std::string part = result.on_drive >= 0 ? "the first " + std::to_string(result.on_drive) + " of " +
                                                  std::to_string(target.size) + " bytes"
                                            : "a part of it";
    std::string left = "; the drive holds " + part + " as " + shown_temporary(target) + ", which the next put of " +
                       target.shown + " removes";
    return left + (target.replaces ? "; " + old_state : "");
}

int report_transfer_end(const Session& session, const DriveTarget& target, const TransferResult& result,
                        const std::function<std::string()>& source_failure, const std::string& tail)
{
    switch (result.end) {
    case TransferEnd::done:
        return exit_done;
    case TransferEnd::stopped:
        return report(target.shown, "stopped" + tail, exit_stopped);
    case TransferEnd::local_failed:
        return report(target.local, source_failure() + tail, exit_refused);
    case TransferEnd::bad_checksum:
        return report(target.shown, "the server kept refusing a block for its checksum (a noisy line?)" + tail,
                      exit_line);
    case TransferEnd::mismatch:
        return report(target.shown, "the file on the drive is not what was sent: " + result.detail + tail, exit_line);
    case TransferEnd::refused:
    case TransferEnd::line_failed:
        break;
    }
    ClientError error = result.closed_after_error_byte ? ClientError::refused : result.error;
    return report_failure(session, target.shown, error, "the server could not write (the disk is full?)" + tail, tail);
}

// Why a rename into place was refused: a folder at the server's limit of
// listed entries (kob -F) may leave the new file out of the listing, where
// no rename reaches it.
int report_unlisted(const Session& session, const DriveTarget& target, const kob_client::Answer<kob_client::EntryInfo>& listed)
{
    if (listed.error != ClientError::refused)
        return report_failure(session, target.shown, listed.error, "");
    return report(target.shown,
                  "the server does not list the new file (a folder at its limit of entries, kob -F?), so it "
                  "cannot be renamed into place; the new file is whole on the drive as " +
                      shown_temporary(target) + ", unseen" +
                      (target.replaces ? "; " + target.shown + " on the drive is as it was" : ""),
                  exit_refused);
}

// The new file is whole under the temporary name: the old one goes and the
// new one takes its name. A replace deletes the old file only once the
// drive was seen to list the new one (`listed`); a rename never replaces a
// file, so a new file is renamed at once and the listing asked only when
// the rename is refused.
int move_into_place(const Session& session, const DriveTarget& target, const AfterWrite& after)
{
    std::string whole = "; the new file is whole on the drive as " + shown_temporary(target);
    if (target.replaces) {
        if (!after.listed.ok())
            return report_unlisted(session, target, after.listed);
        tell_request(session, "delete " + target.shown);
        auto deleted = kob_client::delete_entry(session.line, target.drive, target.packed);
        ClientError error = ClientError::none;
        if (deleted.error == ClientError::refused &&
            change_seen(session, target.drive, target.packed, nullptr, error) == ChangeSeen::made)
            deleted.error = ClientError::none; // gone all the same: the new file takes its place
        if (!deleted.ok())
            return report_failure(session, target.shown, deleted.error,
                                  "the server would not delete the old file, which stays" + whole, whole);
    }
    tell_request(session, "rename " + shown_temporary(target) + " " + target.shown);
    PackedName temporary = temporary_name(target.packed);
    auto renamed = kob_client::rename_entry(session.line, target.drive, temporary, target.packed);
    ClientError error = ClientError::none;
    if (renamed.error == ClientError::refused &&
        change_seen(session, target.drive, temporary, &target.packed, error) == ChangeSeen::made)
        return report(target.shown, made_despite_error_text("put"), exit_refused);
    if (renamed.error == ClientError::refused && error == ClientError::none && !target.replaces) {
        auto listed = kob_client::entry_info_get(session.line, target.drive, temporary);
        if (!listed.ok())
            return report_unlisted(session, target, listed);
    }
    if (!renamed.ok())
        return report_failure(session, target.shown, renamed.error,
                              "the server would not rename the new file into place" + whole, whole);
    return exit_done;
}
} // namespace

PackedName temporary_name(const PackedName& packed)
{
    // FNV-1a over the 11 bytes, written in 36 letters and digits.
    uint64_t hash = 14695981039346656037ULL;
    for (uint8_t byte : packed)
        hash = (hash ^ byte) * 1099511628211ULL;
    constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    PackedName temporary;
    temporary.fill(' ');
    temporary[0] = '~';
    for (size_t i = 1; i < 8; ++i, hash /= 36)
        temporary[i] = static_cast<uint8_t>(digits[hash % 36]);
    temporary[8] = temporary[9] = temporary[10] = '~';
    return temporary;
}

PackedName temporary_pattern()
{
    PackedName pattern;
    pattern.fill('?');
    pattern[0] = '~';
    pattern[8] = pattern[9] = pattern[10] = '~';
    return pattern;
}

bool is_temporary_name(const PackedName& packed)
{
    if (packed[0] != '~' || packed[8] != '~' || packed[9] != '~' || packed[10] != '~')
        return false;
    for (size_t i = 1; i < 8; ++i) {
        uint8_t byte = packed[i];
        if (!((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')))
            return false;
    }
    return true;
}

int put_whole(const Session& session, const DriveTarget& target, const BlockSource& source, Progress& progress,
              const std::function<std::string()>& source_failure, const PutResume& resume)
{
    uint64_t from = 0;
    bool opened = false;
    bool look_for_part = resume.continue_part && !resume.no_part_there;
    int status = look_for_part ? continue_temporary(session, target, resume, from, opened) : exit_done;
    if (status != exit_done)
        return status;
    if (!opened && (status = create_temporary(session, target)) != exit_done)
        return status;
    tell_request(session, "write " + shown_temporary(target));
    kob_client::Bytes behind = requests_after_write(target);
    TransferResult result = send_file(session.line, kobc_handle, source, progress, *session.stop, from, behind);
    AfterWrite after;
    if (result.behind_sent)
        after = take_after_write(session, target);
    if (result.end != TransferEnd::done)
        return report_transfer_end(session, target, result, source_failure,
                                   discard_temporary(session, target, result, resume.keep_partial, after.closed.ok()));
    if (!after.closed.ok())
        return report_failure(session, target.shown, after.closed.error, "the server could not close the new file");
    if (status = move_into_place(session, target, after); status != exit_done)
        return status;
    if (target.stamp && !after.dated.ok())
        return report_failure(session, target.shown, after.dated.error, "the server could not set its date");
    return exit_done;
}

} // namespace kobc

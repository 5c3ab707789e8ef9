// get and put of several files and folders, and mirror.

#include "kobc/kobc_copy.h"

#include "kobc/kobc_dates.h"
#include "kobc/kobc_drive_replace.h"
#include "kobc/kobc_entry_names.h"
#include "kobc/kobc_file_lines.h"
#include "kobc/kobc_filter.h"
#include "kobc/kobc_host_tree.h"
#include "kobc/kobc_listing.h"
#include "kobc/kobc_local_file.h"
#include "kobc/kobc_paths.h"
#include "kobc/kobc_progress.h"
#include "kobc/kobc_shown_name.h"
#include "kobc/kobc_transfer.h"
#include "kobc/kobc_up_to_date.h"
#include "kobc/os_local_files.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

namespace kobc {

using kob_client::ClientError;
using kob_client::PackedName;

namespace {

// What a run did, for the total and the status.
struct Tally {
    unsigned files = 0;
    uint64_t bytes = 0;
    unsigned failed = 0;
    unsigned skipped = 0;
    unsigned deleted = 0;
    bool line_lost = false; // nothing more can be asked of the server
    bool resumes = false;   // mirror: a part a stopped copy left is continued when it fits
    // The drive folders ("A:GAMES\") a find showed to hold no temporary of
    // a put, true, or some, false. Only a put of a name makes its
    // temporary, and a run puts a name once, so the answer lasts the run.
    std::map<std::string, bool> folders_without_parts;
    int status = exit_done;
    // What --dry-run would do.
    unsigned would_copy = 0;
    uint64_t would_bytes = 0;
    unsigned would_delete = 0;
    // Every host path this run writes, and the drive entry it is written
    // from: two entries that become one host name never meet in one file.
    std::map<std::string, std::string> targets;

    // For the progress line: what was moved before the file in hand.
    std::string so_far() const
    {
        if (files == 0)
            return "";
        return "  (after " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(bytes) +
               " bytes)";
    }

    // Records a failure already reported with `code`.
    void fail(int code)
    {
        ++failed;
        if (code == exit_line || code == exit_stopped)
            line_lost = true;
        if (status == exit_done || code == exit_line || code == exit_stopped)
            status = code;
    }
};

// Where the command stands on the drive, for the names it shows.
struct DriveSpot {
    uint8_t drive = 0;
    std::string shown; // "A:GAMES\", "A:"
    std::string name(const std::string& dos) const { return shown + shown_name(dos); }
};

// "A:...": a drive, also one the server does not have ("D:"), which is
// refused as such rather than taken for a host file's name.
bool is_drive_argument(const std::string& text)
{
    char letter = static_cast<char>(text.empty() ? 0 : text[0] | 0x20);
    return text.size() >= 2 && text[1] == ':' && letter >= 'a' && letter <= 'z';
}

std::string join(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory == ".")
        return name;
    return directory + (directory.back() == '/' ? "" : "/") + name;
}

void tell(const Session& session, const std::string& text) { tell_line(session, text); }

bool is_text(const Session& session, const PackedName& name)
{
    if (!session.copy.text)
        return false;
    if (session.copy.text_patterns.empty())
        return true;
    for (const std::string& pattern : session.copy.text_patterns) {
        PackedDosName packed;
        if (::pack_pattern(pattern, packed) && packed_matches(packed, name))
            return true;
    }
    return false;
}

// -i: asks on the terminal, as cp -i does; anything but y or Y is no.
bool may_replace(const Session& session, const std::string& what)
{
    if (session.copy.replace == Replace::always)
        return true;
    if (session.copy.replace == Replace::never)
        return false;
    std::fprintf(stderr, "kobc: replace %s? ", what.c_str());
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool line_usable(const TransferResult& result)
{
    return result.end != TransferEnd::line_failed && result.end != TransferEnd::bad_checksum;
}

int transfer_failure(const Session& session, const std::string& shown, const TransferResult& result,
                     const char* refused_text)
{
    switch (result.end) {
    case TransferEnd::done:
        return exit_done;
    case TransferEnd::stopped:
        return report(shown, "stopped", exit_stopped);
    case TransferEnd::local_failed:
        return report(shown, "the host file failed", exit_refused);
    case TransferEnd::bad_checksum:
        return report_failure(session, shown, ClientError::bad_checksum, "");
    case TransferEnd::mismatch:
        return report(shown, "not what the drive holds: " + result.detail + "; nothing was kept", exit_line);
    case TransferEnd::refused:
    case TransferEnd::line_failed:
        break;
    }
    return report_failure(session, shown, result.error, refused_text);
}

// mirror's resume of a get: what a stopped get left at `part` goes into
// `data` and the read goes on after it (`from`), when it is a prefix of
// the open file as far as a cheap look tells (kobc_transfer.h); else the
// file comes whole, with a line saying why.
int continue_host_part(const Session& session, const std::string& shown, const std::string& part, uint32_t size,
                       std::string& data, uint64_t& from)
{
    std::string reason;
    if (!read_host_file(part, data, reason))
        return report(part, reason, exit_refused);
    size_t check = std::min(data.size(), resume_check_bytes);
    kob_client::Bytes tail(data.end() - static_cast<long>(check), data.end());
    ClientError error = ClientError::none;
    TailCheck fit = data.empty() ? TailCheck::fits
                                 : part_is_prefix(session.line, kobc_handle, data.size(), tail, size, error);
    if (fit == TailCheck::failed)
        return report_failure(session, shown, error, "the server could not read the file");
    if (fit == TailCheck::fits) {
        from = data.size();
        report(part, "continued from byte " + std::to_string(from), exit_done);
        return exit_done;
    }
    data.clear();
    report(part, part_refused_text(fit, shown, shown + " comes whole"), exit_done);
    return exit_done;
}

// Reads a whole file of the drive's present directory; a `part` a stopped
// get left is continued.
int read_drive_file(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const std::string& so_far,
                    std::string& data, const std::string& part = "")
{
    std::string shown = spot.name(entry.dos);
    tell_request(session, "open " + shown);
    auto opened = kob_client::open_file(session.line, kobc_handle, spot.drive, OpenMode::read, entry.packed);
    if (!opened.ok())
        return report_failure(session, shown, opened.error, "the server could not open it");
    uint64_t from = 0;
    if (int status = part.empty() ? exit_done : continue_host_part(session, shown, part, entry.info.size, data, from))
        return status;
    uint64_t total = entry.info.size < 0xFFFFFF ? entry.info.size : 0;
    Progress progress("get " + shown + so_far, total, session.show_progress);
    tell_request(session, "read " + shown);
    TransferResult result = receive_file(
        session.line, kobc_handle,
        [&](const uint8_t* block, size_t count) {
            data.append(reinterpret_cast<const char*>(block), count);
            return true;
        },
        progress, *session.stop, from);
    ClientError closed = line_usable(result) ? kob_client::close_file(session.line, kobc_handle).error
                                             : ClientError::none;
    if (int status = transfer_failure(session, shown, result, "the server could not read the file"))
        return status;
    if (closed != ClientError::none)
        return report_failure(session, shown, closed, "the server could not close the file");
    progress.finish();
    return exit_done;
}

// Writes `data` as `path`, whole or not at all (kobc_local_file.h); the
// date is the drive's where given.
bool write_host_file(const std::string& path, const std::string& data, const DosStamp* stamp, std::string& reason)
{
    LocalFile file;
    if (!file.open(path, reason))
        return false;
    if (!file.write(data)) {
        reason = file.failure();
        return false;
    }
    std::time_t modified = stamp ? time_of_dos_stamp(*stamp) : 0;
    return file.commit(stamp ? &modified : nullptr, reason);
}

// A drive's text file in its host form, every place that will not come
// back as it was reported; false, reported, for bytes that are no
// Shift-JIS, unless --text-lossy keeps U+FFFD in their place.
bool host_form(const Session& session, const std::string& shown, std::string& data)
{
    std::vector<TextPlace> bad;
    data = text_from_dos(data, bad);
    for (const TextPlace& place : bad)
        report(shown, place_text(place), exit_done);
    if (!any_lost(bad) || session.copy.text_lossy)
        return true;
    report(shown, "bytes that are no Shift-JIS would be lost: nothing was written (--text-lossy keeps the file, "
                  "U+FFFD in their place)",
           exit_refused);
    return false;
}

// What a stopped get moved, kept as `part` for a later -c (--partial).
void keep_host_part(const std::string& part, const std::string& data)
{
    OwnedLocalFile file(open_local_file(part, LocalOpen::rewrite));
    int error = file.valid() ? -write_local_file(file.get(), data.data(), data.size()) : static_cast<int>(-file.get());
    if (error == 0)
        error = -flush_local_file(file.get());
    file.reset();
    if (error != 0) {
        std::string why = std::strerror(error);
        (void)remove_local_file(part);
        report(part, "could not keep what came: " + why, exit_done);
        return;
    }
    sync_folder(host_parent_folder(part));
    report(part, "keeps what came; get -c continues it", exit_done);
}

// The dry run of one copy: its line after "would ", with the reason, and
// counted for the total.
void tell_would_copy(const Session& session, const FileChange& change, const std::string& what,
                     const std::string& reason, uint64_t bytes, Tally& tally)
{
    tell(session, file_line(session, change, "would " + what, bytes, "  (" + reason + ")"));
    ++tally.would_copy;
    tally.would_bytes += bytes;
}

// Why a get or put that is no mirror copies over `target`, for its dry run.
std::string plain_copy_reason(bool fresh, const std::string& target)
{
    return fresh ? target + " is missing" : "replaces " + target;
}

// Copies one file of the drive's present directory to `local`; a mirror's
// copy takes the source's date, and so does one with -p.
void get_file(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const std::string& local,
              bool mirror, Tally& tally)
{
    std::string shown = spot.name(entry.dos);
    bool keep_date = mirror || session.copy.preserve;
    DosStamp stamp{entry.info.date, entry.info.time};
    bool there = local != "-" && host_entry_exists(local);
    if (there && !(session.copy.dry_run && session.copy.replace == Replace::ask) && !may_replace(session, local)) {
        ++tally.skipped;
        tell(session, "skip " + shown + ": " + local + " is there");
        return;
    }
    if (session.copy.dry_run) {
        tell_would_copy(session, host_change(local, entry.info.size, stamp, keep_date), "get " + shown + " -> " + local,
                        plain_copy_reason(!there, local), entry.info.size, tally);
        return;
    }
    std::string data;
    std::string part = local + ".part";
    bool binary = !is_text(session, entry.packed);
    bool resumes = (tally.resumes || session.copy.append) && binary &&
                   is_host_kind(part, LocalKind::regular, LocalFollow::link);
    if (int status = read_drive_file(session, spot, entry, tally.so_far(), data, resumes ? part : "")) {
        bool keeps = session.copy.partial || session.copy.append;
        if (status == exit_stopped && keeps && binary && !data.empty() && local != "-")
            keep_host_part(part, data);
        tally.fail(status);
        return;
    }
    uint64_t bytes = data.size();
    if (is_text(session, entry.packed) && !host_form(session, shown, data)) {
        tally.fail(exit_refused);
        return;
    }
    FileChange change = host_change(local, data.size(), stamp, keep_date);
    change.contents = mirror && session.copy.checksum && !change.fresh;
    std::string reason;
    if (!write_host_file(local, data, keep_date ? &stamp : nullptr, reason)) {
        tally.fail(report("get", reason, exit_refused));
        return;
    }
    if (resumes)
        (void)remove_local_file(part); // whole in its place now
    ++tally.files;
    tally.bytes += bytes;
    tell(session, file_line(session, change, "get " + shown + " -> " + local, bytes));
}


// The bytes a host file is on the drive: itself, or its text converted.
bool drive_form(const Session& session, const std::string& local, const PackedName& packed, std::string& data,
                std::string& reason)
{
    if (!read_host_file(local, data, reason))
        return false;
    if (!is_text(session, packed))
        return true;
    std::string converted;
    TextPlace place;
    std::vector<TextPlace> changed;
    if (!text_to_dos(data, session.copy.end_mark, converted, place, changed)) {
        reason = place_text(place) + " has no form in code page 932; nothing was sent";
        return false;
    }
    for (const TextPlace& change : changed)
        report(local, place_text(change), exit_done);
    data = std::move(converted);
    return true;
}

// mirror continues what a stopped put left on the drive when it is a
// prefix of `data` (kobc_drive_replace.h), whatever the options.
PutResume resume_from_data(const Session& session, const std::string& data, size_t& sent, bool mirror)
{
    PutResume resume;
    resume.keep_partial = session.copy.partial || session.copy.append; // -c never loses the part it goes on with
    resume.continue_part = session.copy.append || mirror;
    resume.read_at = [&data](uint64_t offset, size_t count, kob_client::Bytes& out) {
        if (offset + count > data.size())
            return false;
        out.assign(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + count));
        return true;
    };
    resume.skip_to = [&data, &sent](uint64_t offset) {
        sent = static_cast<size_t>(std::min<uint64_t>(offset, data.size()));
        return true;
    };
    return resume;
}

DosStamp host_stamp(const std::string& path)
{
    LocalStatus status;
    (void)local_path_status(path, LocalFollow::target, status);
    return dos_stamp_of(static_cast<std::time_t>(status.modified_seconds));
}

// The bytes a host file takes on the drive, for the dry run; its own size
// where it cannot be read or converted.
uint64_t drive_size(const Session& session, const std::string& local, const PackedName& packed)
{
    std::string data, reason;
    if (is_text(session, packed) && drive_form(session, local, packed, data, reason))
        return data.size();
    return host_file_size(local);
}

// Whether a put of `local` may replace the drive's `existing` entry: not a
// directory nor a read-only file (a failure, counted), nor one that -n or
// -i keeps (skipped).
bool may_put_over(const Session& session, const std::string& local, const std::string& shown,
                  const DriveEntry& existing, Tally& tally)
{
    if (existing.directory()) {
        tally.fail(report(shown, "is a directory on the drive", exit_refused));
        return false;
    }
    if (existing.info.attribute & DosAttribute::read_only) {
        tally.fail(report(shown, "is read-only on the drive", exit_refused));
        return false;
    }
    if (!(session.copy.dry_run && session.copy.replace == Replace::ask) && !may_replace(session, shown)) {
        ++tally.skipped;
        tell(session, "skip " + local + ": " + shown + " is there");
        return false;
    }
    return true;
}

// Whether the drive's present directory holds no temporary of a put, by
// one find of their form for the folder, asked before its first put that
// would continue a part: a folder without one needs no look per file.
bool folder_holds_no_parts(const Session& session, const DriveSpot& spot, Tally& tally)
{
    auto known = tally.folders_without_parts.find(spot.shown);
    if (known != tally.folders_without_parts.end())
        return known->second;
    tell_request(session, "find " + spot.shown + kob_client::unpack_name(temporary_pattern()));
    auto found = kob_client::find(session.line, spot.drive, FindMode::forward_all, 0, temporary_pattern());
    if (!found.ok())
        return false; // each file is looked at, and a line that failed is told there
    tally.folders_without_parts[spot.shown] = !found.value.found;
    return !found.value.found;
}

// Copies the host file `local` into the drive's present directory as
// `dos`; `existing` is the drive's entry of that name, when there is one.
// A mirror's copy takes the source's date, and so does one with -p.
void put_file(const Session& session, const DriveSpot& spot, const std::string& local, const std::string& dos,
              const DriveEntry* existing, bool mirror, Tally& tally)
{
    bool keep_date = mirror || session.copy.preserve;
    DosStamp stamp = host_stamp(local);
    std::string shown = spot.name(dos);
    PackedName packed = kob_client::pack_name(dos);
    std::string data, reason;
    if (!drive_form(session, local, packed, data, reason)) {
        tally.fail(report(local, reason, exit_refused));
        return;
    }
    if (existing && !may_put_over(session, local, shown, *existing, tally))
        return;
    FileChange change = drive_change(existing ? &existing->info : nullptr, data.size(), stamp, keep_date);
    change.contents = mirror && session.copy.checksum && !change.fresh;
    if (session.copy.dry_run) {
        tell_would_copy(session, change, "put " + local + " -> " + shown, plain_copy_reason(!existing, shown),
                        data.size(), tally);
        return;
    }
    Progress progress("put " + shown + tally.so_far(), data.size(), session.show_progress);
    DriveTarget target{.drive = spot.drive, .packed = packed, .shown = shown, .replaces = existing != nullptr,
                       .local = local, .size = data.size(), .stamp = std::nullopt};
    if (keep_date)
        target.stamp = stamp;
    size_t sent = 0;
    PutResume resume = resume_from_data(session, data, sent, tally.resumes);
    resume.no_part_there = resume.continue_part && mirror && folder_holds_no_parts(session, spot, tally);
    int status = put_whole(
        session, target,
        [&](uint8_t* buffer, size_t capacity) -> long {
            size_t now = std::min(capacity, data.size() - sent);
            std::memcpy(buffer, data.data() + sent, now);
            sent += now;
            return static_cast<long>(now);
        },
        progress, [] { return std::string("the host file failed"); }, resume);
    if (status != exit_done) {
        tally.fail(status);
        return;
    }
    progress.finish();
    ++tally.files;
    tally.bytes += data.size();
    tell(session, file_line(session, change, "put " + local + " -> " + shown, data.size()));
}

// The DOS name a host file takes on the drive; false with the reason.
bool dos_name_of(const std::string& host_name, std::string& dos, std::string& reason)
{
    if (local_to_dos(host_name, dos) != LocalText::converted) {
        reason = "the name cannot be written in code page 932 (Shift-JIS)";
        return false;
    }
    if (!is_dos_name(dos, reason))
        return false;
    dos = dos_upper(dos);
    return true;
}

// A host folder made where missing, with the folders on its way; each
// new folder's parent is fsynced, so that the folders a get says it made
// are on the disk with the files in them.
bool make_folder(const std::string& path, std::string& reason)
{
    if (is_host_folder(path))
        return true;
    if (host_entry_exists(path, LocalFollow::target)) {
        reason = "is no folder";
        return false;
    }
    std::vector<std::string> missing; // deepest first
    for (std::string folder = path; !folder.empty() && !host_entry_exists(folder, LocalFollow::target);
         folder = host_parent_folder(folder)) {
        missing.push_back(folder);
        if (folder == host_parent_folder(folder))
            break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        int made = make_local_folder(*folder);
        if (made < 0 && !(made == -EEXIST && is_host_folder(*folder))) {
            reason = std::strerror(-made);
            return false;
        }
    }
    for (const std::string& folder : missing) {
        if (!sync_folder(host_parent_folder(folder))) {
            reason = std::string("its folder could not be committed to disk: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// A DOS path has at most 127 characters, so no tree goes deeper; a link
// on the drive that leads back up would otherwise be walked for ever.
bool too_deep(const DriveSpot& spot, Tally& tally)
{
    constexpr size_t longest_dos_path = 127;
    if (spot.shown.size() <= longest_dos_path)
        return false;
    tally.fail(report(spot.shown, "deeper than a DOS path goes (127 characters): left out", exit_refused));
    return true;
}

// Every entry of the drive's present directory; false, with the failure
// counted, where it is too deep for a DOS path, the server refused, or the
// listing did not end (a find that does not advance, a stop).
bool list_spot(const Session& session, const DriveSpot& spot, DriveListing& listing, Tally& tally)
{
    if (too_deep(spot, tally))
        return false;
    listing = read_drive_listing(session, spot.drive, every_entry());
    if (!listing.complete()) {
        tally.fail(report_listing(session, spot.shown, listing));
        return false;
    }
    return true;
}

// For a put that deletes nothing: the entries of the drive's present
// directory under the DOS names the host paths `names` take, the listing
// otherwise as list_spot's.
bool look_up_spot(const Session& session, const DriveSpot& spot, const std::vector<std::string>& names,
                  DriveListing& listing, Tally& tally)
{
    if (too_deep(spot, tally))
        return false;
    std::vector<std::string> dos_names;
    for (const std::string& path : names) {
        std::string dos, reason;
        if (dos_name_of(host_base_name(path), dos, reason))
            dos_names.push_back(dos); // else put_entry reports it
    }
    listing = look_up_drive_names(session, spot.drive, dos_names);
    if (!listing.complete()) {
        tally.fail(report_listing(session, spot.shown, listing));
        return false;
    }
    return true;
}

struct TreeWork {
    bool mirror = false; // only what differs, with dates, and --delete
    // Where the walk stands below the transfer's root, for the filters:
    // "GAMES/" in the drive's names as shown, and in the host's.
    std::string drive_path = {};
    std::string host_path = {};
};

// The work one folder further down, in the folder shown as `drive_name`
// on the drive and named `host_name` here.
TreeWork below(const TreeWork& work, const std::string& drive_name, const std::string& host_name)
{
    return {work.mirror, work.drive_path + drive_name + "/", work.host_path + host_name + "/"};
}

// The rule that keeps `path` (below the root) out of the walk, or null;
// the dry run says so, one line each with the rule: "leave out" for what
// the source holds, "keep" for what a delete spares on the destination.
const FilterRule* left_out(const Session& session, FilterSide side, const std::string& path, bool directory,
                           const std::string& shown, const char* verb)
{
    if (session.copy.filters.empty())
        return nullptr;
    const FilterRule* rule = excluding_rule(session.copy.filters, path, directory, side);
    if (rule && session.copy.dry_run)
        tell(session, std::string("would ") + verb + " " + shown + "  (" + rule->origin + ")");
    return rule;
}

bool deletes(const Session& session, const TreeWork& work) { return work.mirror && session.copy.delete_extra; }

// Says where a listing may be cut; true when the folder may have its
// extra entries deleted: a mirror with --delete, whose source listing is
// whole and whose drive listing is not cut.
bool may_delete_after(const Session& session, const TreeWork& work, const DriveSpot& spot, const DriveListing& listing)
{
    warn_if_cut(session, spot.shown, listing, deletes(session, work) ? "nothing is deleted there" : "");
    return deletes(session, work) && !listing.may_be_cut;
}

// Takes the host path `target` for the drive entry `shown`: false, with
// the failure counted, when another entry of this run took it already
// (two names that become one here).
bool claim(const std::string& target, const std::string& shown, Tally& tally)
{
    auto [taken, fresh] = tally.targets.emplace(target, shown);
    if (fresh)
        return true;
    tally.fail(report(shown, "becomes " + target + " here, as " + taken->second + " does: left out, never written over it",
                      exit_refused));
    return false;
}

// The host path a drive entry takes in `folder`, once it is known to stay
// in it and to be the only entry that takes it; false, with the failure
// counted, otherwise. A host name of `counterparts` stands for the entry in
// place of its own name where the folder holds nothing of that name.
bool claim_target(const DriveSpot& spot, const DriveEntry& entry, const std::string& folder, Tally& tally,
                  std::string& target, const std::map<std::string, std::string>& counterparts = {})
{
    std::string host_name, reason;
    if (!local_name_of_entry(entry.dos, host_name, reason)) {
        tally.fail(report(spot.name(entry.dos), "the name " + reason + ": left out", exit_refused));
        return false;
    }
    auto counterpart = counterparts.find(entry.dos);
    if (counterpart != counterparts.end() && !host_entry_exists(join(folder, host_name)))
        host_name = counterpart->second;
    target = join(folder, host_name);
    return claim(target, spot.name(entry.dos) + " (" + hex_byte_list(entry.dos) + ")", tally);
}

// Why mirror copies `entry` over the file at `local`, in words.
std::string copy_reason(const Session& session, const std::string& local, bool local_is_source, const DriveEntry* entry)
{
    if (!entry)
        return "the drive does not list it";
    if (!is_host_kind(local, LocalKind::regular, LocalFollow::link))
        return local_is_source ? "the source's file" : local + " is missing";
    uint64_t size = host_file_size(local);
    if (!is_text(session, entry->packed) && size != entry->info.size)
        return "sizes differ: " + std::to_string(size) + " and " + std::to_string(entry->info.size) + " bytes";
    DosStamp stamp = host_stamp(local);
    if (stamp.date != entry->info.date || stamp.time != entry->info.time)
        return "dates differ";
    return "not shown to be the same";
}

// mirror --dry-run --delete: one delete with its reason, counted for the
// total.
void tell_would_delete(const Session& session, const std::string& what, const std::string& reason, Tally& tally)
{
    tell(session, "would delete " + what + "  (" + reason + ")");
    ++tally.would_delete;
}

void get_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally);

// A directory of the drive into the folder `target`, which is made where
// missing; a link there is never entered. `work` is the walk inside it.
void get_folder(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const std::string& target,
                const TreeWork& work, Tally& tally)
{
    if (work.mirror && is_host_kind(target, LocalKind::link, LocalFollow::link)) {
        tally.fail(report(target, "is a link: mirror never enters one; what " + spot.name(entry.dos) +
                                      " holds is left out",
                          exit_refused));
        return;
    }
    // Entered first: a directory that cannot be entered leaves no folder.
    if (int status = enter_listed_directory(session, spot.drive, entry, spot.name(entry.dos))) {
        tally.fail(status);
        return;
    }
    std::string reason;
    if (!session.copy.dry_run && !make_folder(target, reason))
        tally.fail(report(target, reason, exit_refused));
    else
        get_tree(session, {spot.drive, spot.name(entry.dos) + "\\"}, target, work, tally);
    if (!tally.line_lost && climb_back(session, spot.drive, 1) != ClientError::none)
        tally.fail(report(spot.shown, "the line failed on the way back", exit_line));
}

// Whether one of the DOS names the host name may be listed under is in
// `listed`: the entry is that one's counterpart and no extra.
bool has_counterpart(const std::string& host_name, const std::set<std::string>& listed)
{
    for (const std::string& dos : dos_names_of_host_name(host_name)) {
        if (listed.count(dos))
            return true;
    }
    return false;
}

// A stop (SIGINT, SIGTERM) between two deletes: counted, and no more.
bool stopped(const Session& session, const std::string& where, Tally& tally)
{
    if (!session.stop || !*session.stop)
        return false;
    tally.fail(report(where, "stopped before all that the source lacks was deleted", exit_stopped));
    return true;
}

// mirror --delete from the drive: what `local` holds that no entry the
// drive listed maps to. A link is deleted as a link.
void delete_local_extras(const Session& session, const std::string& local, const std::set<std::string>& listed,
                         const TreeWork& work, Tally& tally)
{
    std::vector<std::string> there;
    std::string why;
    if (!list_host_paths(local, there, why)) {
        if (!session.copy.dry_run || host_entry_exists(local))
            tally.fail(report(local, why + "; nothing is deleted there", exit_refused));
        return;
    }
    for (const std::string& path : there) {
        if (stopped(session, local, tally))
            return;
        std::string host_name = host_base_name(path);
        std::string shown = join(local, host_name);
        if (tally.targets.count(shown) || has_counterpart(host_name, listed))
            continue;
        bool folder = is_host_kind(path, LocalKind::directory, LocalFollow::link);
        if (left_out(session, FilterSide::host, work.host_path + host_name, folder, shown, "keep"))
            continue; // excluded: never deleted, as rsync without --delete-excluded
        if (session.copy.dry_run) {
            tell_would_delete(session, shown, "the drive lists nothing it stands for", tally);
            continue;
        }
        tell(session, "delete " + shown);
        std::string reason;
        if (!remove_host_tree(path, reason)) // links inside go as links
            tally.fail(report(shown, reason, exit_refused));
        else
            ++tally.deleted;
    }
}

// For mirror from the drive: the host names of `local` that stand for an
// entry the drive lists under another name (a long name and its alias, a
// name in another case), by the entry's DOS name.
std::map<std::string, std::string> counterparts_in(const std::string& local, const std::set<std::string>& listed)
{
    std::map<std::string, std::string> found;
    std::vector<std::string> there;
    std::string ignored;
    list_host_paths(local, there, ignored);
    for (const std::string& path : there) {
        std::string host_name = host_base_name(path);
        for (const std::string& dos : dos_names_of_host_name(host_name)) {
            if (listed.count(dos) && dos_to_local(dos) != host_name)
                found.emplace(dos, host_name);
        }
    }
    return found;
}

// The files and folders of the drive's present directory into `local`.
void get_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally)
{
    DriveListing listing;
    if (!list_spot(session, spot, listing, tally))
        return;
    bool may_delete = may_delete_after(session, work, spot, listing);
    std::set<std::string> listed; // every DOS name the drive lists here, also of entries left out
    for (const DriveEntry& entry : listing.entries)
        listed.insert(entry.dos);
    std::map<std::string, std::string> counterparts;
    if (work.mirror)
        counterparts = counterparts_in(local, listed);
    for (const DriveEntry& entry : listing.entries) {
        if (tally.line_lost)
            return;
        if (left_out(session, FilterSide::drive, work.drive_path + shown_name(entry.dos), entry.directory(),
                     spot.name(entry.dos), "leave out"))
            continue; // excluded: neither copied nor entered
        if (!entry.directory() && is_temporary_name(entry.packed)) {
            tell(session, "leave out " + spot.name(entry.dos) + " (an unfinished put's file)");
            continue;
        }
        std::string target;
        if (!claim_target(spot, entry, local, tally, target, counterparts))
            continue;
        if (entry.directory()) {
            get_folder(session, spot, entry, target, below(work, shown_name(entry.dos), host_base_name(target)),
                       tally);
            continue;
        }
        DriveReader read_drive = [&](std::string& data) {
            return read_drive_file(session, spot, entry, tally.so_far(), data) == exit_done;
        };
        if (work.mirror &&
            up_to_date(session, target, entry, is_text(session, entry.packed), CopySide::host, read_drive))
            continue;
        if (session.copy.dry_run) {
            FileChange change = host_change(target, entry.info.size, {entry.info.date, entry.info.time}, true);
            change.contents = session.copy.checksum && !change.fresh;
            tell_would_copy(session, change, "get " + spot.name(entry.dos) + " -> " + target,
                            copy_reason(session, target, false, &entry), entry.info.size, tally);
            continue;
        }
        get_file(session, spot, work.mirror ? settled_entry(session, spot.drive, entry, spot.name(entry.dos)) : entry,
                 target, work.mirror, tally);
    }
    if (may_delete && !tally.line_lost)
        delete_local_extras(session, local, listed, work, tally);
}

// The host names of `local`, in order; false, with the failure counted,
// when the folder could not be read to its end.
bool list_host_folder(const std::string& local, std::vector<std::string>& names, Tally& tally)
{
    std::string reason;
    if (!list_host_paths(local, names, reason)) {
        tally.fail(report(local, reason, exit_refused));
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

void put_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally);

// A host folder into the drive's directory of that name, which must exist.
void put_folder(const Session& session, const DriveSpot& spot, const std::string& path, const std::string& dos,
                const DriveEntry* existing, const TreeWork& work, Tally& tally)
{
    if (!existing || !existing->directory()) {
        tally.fail(report(spot.name(dos),
                          "no such directory on the drive, and the protocol has no request that makes "
                          "one: what " + path + " holds is left out",
                          exit_refused));
        return;
    }
    if (int status = enter_listed_directory(session, spot.drive, *existing, spot.name(dos))) {
        tally.fail(status);
        return;
    }
    put_tree(session, {spot.drive, spot.name(dos) + "\\"}, path, below(work, shown_name(dos), host_base_name(path)),
             tally);
    if (!tally.line_lost && climb_back(session, spot.drive, 1) != ClientError::none)
        tally.fail(report(spot.shown, "the line failed on the way back", exit_line));
}

// One entry of a host folder onto the drive.
void put_entry(const Session& session, const DriveSpot& spot, const std::string& path,
               const std::map<std::string, const DriveEntry*>& on_drive, const TreeWork& work, Tally& tally)
{
    std::string dos, reason;
    if (!dos_name_of(host_base_name(path), dos, reason)) {
        tally.fail(report(path, reason + "; left out", exit_refused));
        return;
    }
    auto found = on_drive.find(dos);
    const DriveEntry* existing = found == on_drive.end() ? nullptr : found->second;
    if (is_host_kind(path, LocalKind::link, LocalFollow::link) && is_host_folder(path)) {
        tally.fail(report(path, "a link to a folder: left out, as cp -r leaves it", exit_refused));
        return;
    }
    if (is_host_folder(path)) {
        put_folder(session, spot, path, dos, existing, work, tally);
        return;
    }
    if (!is_host_kind(path, LocalKind::regular))
        return; // only files and folders cross
    DriveReader read_drive = [&](std::string& data) {
        return existing && read_drive_file(session, spot, *existing, tally.so_far(), data) == exit_done;
    };
    if (work.mirror && existing && !existing->directory() &&
        up_to_date(session, path, *existing, is_text(session, existing->packed), CopySide::drive, read_drive))
        return;
    if (session.copy.dry_run && work.mirror) {
        uint64_t bytes = drive_size(session, path, kob_client::pack_name(dos));
        FileChange change = drive_change(existing ? &existing->info : nullptr, bytes, host_stamp(path), true);
        change.contents = session.copy.checksum && !change.fresh;
        tell_would_copy(session, change, "put " + path + " -> " + spot.name(dos),
                        copy_reason(session, path, true, existing), bytes, tally);
        return;
    }
    if (work.mirror) // a change after the read then gets another date
        settle_host_file(session, path);
    put_file(session, spot, path, dos, existing, work.mirror, tally);
}

// mirror --delete to the drive: the files of the drive's present directory
// that no host name of the source maps to.
void delete_drive_extras(const Session& session, const DriveSpot& spot, const std::vector<DriveEntry>& entries,
                         const std::set<std::string>& claimed, const TreeWork& work, Tally& tally)
{
    for (const DriveEntry& entry : entries) {
        if (tally.line_lost || stopped(session, spot.shown, tally))
            return;
        if (claimed.count(entry.dos))
            continue;
        if (left_out(session, FilterSide::drive, work.drive_path + shown_name(entry.dos), entry.directory(),
                     spot.name(entry.dos), "keep"))
            continue; // excluded: never deleted, as rsync without --delete-excluded
        if (entry.directory()) {
            // Normal, not a failure: the protocol has no request that
            // deletes a directory.
            tell(session, "keep " + spot.name(entry.dos) + "\\ (the protocol deletes files only: the folder stays)");
            continue;
        }
        if (session.copy.dry_run) {
            tell_would_delete(session, spot.name(entry.dos), "the source holds nothing that stands for it", tally);
            continue;
        }
        tell(session, "delete " + spot.name(entry.dos));
        tell_request(session, "delete " + spot.name(entry.dos));
        auto deleted = kob_client::delete_entry(session.line, spot.drive, entry.packed);
        if (!deleted.ok())
            tally.fail(report_failure(session, spot.name(entry.dos), deleted.error,
                                      "the server could not delete it (read-only?)"));
        else
            ++tally.deleted;
    }
}

// The files and folders of `local` into the drive's present directory.
void put_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally)
{
    std::vector<std::string> names;
    if (!list_host_folder(local, names, tally))
        return; // a source not read whole is no proof for a delete
    // Only a delete needs the drive's whole listing; the rest asks for the
    // names the host folder's entries take.
    DriveListing listing;
    if (!(deletes(session, work) ? list_spot(session, spot, listing, tally)
                                 : look_up_spot(session, spot, names, listing, tally)))
        return;
    bool may_delete = may_delete_after(session, work, spot, listing);
    std::map<std::string, const DriveEntry*> on_drive;
    for (const DriveEntry& entry : listing.entries)
        on_drive[entry.dos] = &entry;
    std::set<std::string> claimed; // every DOS name a host name here may be listed under
    for (const std::string& path : names) {
        if (tally.line_lost)
            return;
        if (may_delete) {
            std::set<std::string> names_of_one = dos_names_of_host_name(host_base_name(path));
            claimed.insert(names_of_one.begin(), names_of_one.end());
        }
        if (left_out(session, FilterSide::host, work.host_path + host_base_name(path),
                     is_host_kind(path, LocalKind::directory, LocalFollow::link), path, "leave out"))
            continue; // excluded: neither copied nor entered, its counterpart claimed all the same
        put_entry(session, spot, path, on_drive, work, tally);
    }
    if (may_delete && !tally.line_lost)
        delete_drive_extras(session, spot, listing.entries, claimed, work, tally);
}

// "A:" or "A:GAMES\" as the start of the names a command shows.
std::string spot_text(const DriveName& name)
{
    std::string text = std::string(1, static_cast<char>('A' + name.drive)) + ":" + (name.rooted ? "\\" : "");
    for (const std::string& directory : name.directories)
        text += shown_name(directory) + "\\";
    return text;
}

std::string count_text(unsigned count, const char* one, const char* several)
{
    return std::to_string(count) + " " + (count == 1 ? one : several);
}

int finish(const Session& session, const Tally& tally)
{
    if (session.copy.dry_run) {
        tell(session, "would copy " + count_text(tally.would_copy, "file", "files") + ", " +
                          std::to_string(tally.would_bytes) + " bytes, and delete " +
                          std::to_string(tally.would_delete) + "; nothing was done");
        return tally.status;
    }
    tell(session, total_text({.files = tally.files, .bytes = tally.bytes, .deleted = tally.deleted,
                              .skipped = tally.skipped, .failed = tally.failed}));
    return tally.status;
}

// One drive argument of get: where it leads and what it matches.
struct GetSource {
    std::string argument;
    DriveName name;
    PackedName pattern{};
    bool wildcard = false;
};

// Every drive argument of get, checked before anything is sent; false
// when one is no name kobc can use (each such reported).
bool take_get_sources(const Arguments& patterns, std::vector<GetSource>& sources)
{
    bool all_good = true;
    for (const std::string& argument : patterns) {
        GetSource source;
        source.argument = argument;
        std::string reason;
        bool good = is_drive_argument(argument) && parse_drive_name(argument, source.name, reason);
        source.wildcard = good && has_wildcard(source.name.name);
        if (good)
            good = source.wildcard ? pack_pattern(source.name.name, source.pattern, reason)
                                   : (source.name.name.empty() || is_dos_name(source.name.name, reason));
        if (!good) {
            report(argument, reason.empty() ? "name the drive: A:NAME, B:DIR\\*.BAS" : reason, exit_usage);
            all_good = false;
            continue;
        }
        if (!source.wildcard)
            source.pattern = kob_client::pack_name(source.name.name);
        sources.push_back(source);
    }
    return all_good;
}

// Where get puts what one argument finds.
struct GetPlace {
    std::string local;     // the folder, or the file named
    bool into_folder;      // `local` is a folder that takes each entry under its name
    bool one_named;        // one argument without a wildcard: a folder it names fills `local`
};

// One entry that a get argument found.
void get_found(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const GetPlace& place,
               Tally& tally)
{
    std::string target = place.local;
    if (place.into_folder && !claim_target(spot, entry, place.local, tally, target))
        return;
    if (!place.into_folder && !claim(target, spot.name(entry.dos), tally))
        return;
    if (!entry.directory()) {
        get_file(session, spot, entry, target, false, tally);
        return;
    }
    if (!session.copy.recursive) {
        tally.fail(report(spot.name(entry.dos), "is a directory (-r copies what it holds)", exit_refused));
        return;
    }
    // One folder named alone fills LOCALDIR and is the filters' root;
    // folders a pattern finds each get a folder of their own in it.
    if (place.one_named)
        get_folder(session, spot, entry, place.local, {}, tally);
    else
        get_folder(session, spot, entry, target, below({}, shown_name(entry.dos), host_base_name(target)), tally);
}

// What one drive argument of get names, into `place`.
void get_source(const Session& session, const GetSource& source, const GetPlace& place, Tally& tally)
{
    if (int status = enter_directories(session, source.name)) {
        tally.fail(status);
        return;
    }
    DriveSpot spot{source.name.drive, spot_text(source.name)};
    if (source.name.name.empty()) { // "A:GAMES\": what the directory holds
        if (session.copy.recursive)
            get_tree(session, spot, place.local, {}, tally);
        else
            tally.fail(report(source.argument, "a directory: -r copies what it holds", exit_usage));
        return;
    }
    DriveListing listing = read_drive_listing(session, source.name.drive, source.pattern);
    if (!listing.complete()) {
        tally.fail(report_listing(session, source.argument, listing));
        return;
    }
    warn_if_cut(session, spot.shown, listing);
    if (listing.entries.empty())
        tally.fail(report(source.argument, "nothing on the drive matches", exit_refused));
    for (const DriveEntry& entry : listing.entries) {
        if (tally.line_lost)
            return;
        bool root = place.one_named && entry.directory(); // what it holds is matched, not itself
        if (!root && left_out(session, FilterSide::drive, shown_name(entry.dos), entry.directory(),
                              spot.name(entry.dos), "leave out"))
            continue;
        get_found(session, spot, entry, place, tally);
    }
}

// Takes out of `locals` the files the filters leave out: a file named is
// matched by its own name, as rsync does, and one left out needs no DOS name.
void leave_out_named_files(const Session& session, Arguments& locals)
{
    std::erase_if(locals, [&](const std::string& local) {
        return !is_host_folder(local) &&
               left_out(session, FilterSide::host, host_base_name(local), false, local, "leave out");
    });
}

// The DOS name each host file of put takes, checked before anything is
// sent: `named` where the command names it, else the file's own. False
// when one has none or two take one (each such reported).
bool take_put_names(const DriveSpot& spot, const Arguments& locals, const std::string& named,
                    std::vector<std::string>& dos_names)
{
    bool all_good = true;
    std::map<std::string, std::string> taken; // DOS name -> the host file that takes it
    for (const std::string& local : locals) {
        std::string dos = named, reason;
        if (is_host_folder(local)) { // its files take their own names (or it is refused without -r)
            dos_names.emplace_back();
            continue;
        }
        if (named.empty() && !dos_name_of(host_base_name(local), dos, reason)) {
            report(local, reason + "; name the file on the drive: kobc put " + local + " A:NAME.EXT", exit_usage);
            all_good = false;
        } else if (auto [other, fresh] = taken.emplace(dos, local); !fresh) {
            report(local, "becomes " + spot.name(dos) + ", as " + other->second + " does: name one of them", exit_usage);
            all_good = false;
        }
        dos_names.push_back(dos);
    }
    return all_good;
}
} // namespace

bool wants_several(const Session& session, const Arguments& arguments)
{
    const CopyOptions& copy = session.copy;
    if (copy.recursive || copy.text || copy.replace != Replace::always || copy.dry_run || !copy.filters.empty() ||
        arguments.size() > 2)
        return true;
    char last = arguments.back().back();
    if (arguments.size() == 2 && (last == '\\' || last == '/'))
        return true; // into a directory, on the drive or here
    if (arguments.size() == 2 && is_drive_argument(arguments[0]) == is_drive_argument(arguments[1]))
        return true; // two names of the drive, or two host files
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return is_drive_argument(argument) && has_wildcard(argument);
    });
}

int run_get_several(const Session& session, const Arguments& arguments)
{
    Arguments patterns = arguments;
    std::string local = ".";
    if (patterns.size() >= 2 && !is_drive_argument(patterns.back())) {
        local = patterns.back();
        patterns.pop_back();
    }
    std::vector<GetSource> sources;
    if (!take_get_sources(patterns, sources))
        return exit_usage; // every name is checked before the first request
    bool one_file = sources.size() == 1 && !sources[0].wildcard && !session.copy.recursive;
    if (local == "-")
        send_lines_to(stderr);
    bool into_folder = !one_file || local.back() == '/' || is_host_folder(local);
    std::string reason;
    if (into_folder) {
        if (local == "-")
            return report("get", "several files cannot all go to standard output", exit_usage);
        if (!make_folder(local, reason))
            return report(local, reason, exit_refused);
    }
    Tally tally;
    for (const GetSource& source : sources) {
        if (tally.line_lost)
            break;
        GetPlace place{local, into_folder, sources.size() == 1 && !source.wildcard};
        get_source(session, source, place, tally);
        if (!tally.line_lost)
            climb_back_everywhere(session);
    }
    return finish(session, tally);
}

// The local files a put names, and the drive argument at their end taken
// off into `destination`; a drive among them is a bad command line.
int take_put_locals(const Arguments& arguments, Arguments& given, std::string& destination)
{
    given = arguments;
    destination = "A:";
    if (given.size() >= 2 && is_drive_argument(given.back())) {
        destination = given.back();
        given.pop_back();
    }
    for (const std::string& local : given) {
        if (is_drive_argument(local))
            return report(local, "put copies host files to the drive: kobc put LOCAL... [DRIVE:[DIR]]", exit_usage);
    }
    return exit_done;
}

// A missing local file (a pattern the shell matched nothing with, too) is
// said as missing, never judged as a DOS name; the others go on.
Arguments existing_locals(const Arguments& given, unsigned& missing)
{
    Arguments locals;
    missing = 0;
    for (const std::string& local : given) {
        if (host_entry_exists(local)) {
            locals.push_back(local);
            continue;
        }
        report(local, std::strerror(ENOENT), exit_refused);
        ++missing;
    }
    return locals;
}

// Each local file or folder put into the drive's present directory, the
// drive asked for the names the files take, not for all it holds (a
// folder's put_tree asks for its own).
void put_locals(const Session& session, const DriveSpot& spot, const Arguments& locals,
                const std::vector<std::string>& dos_names, const DriveListing& listing, Tally& tally)
{
    for (size_t i = 0; i < locals.size() && !tally.line_lost; ++i) {
        const std::string& local = locals[i];
        if (is_host_folder(local)) {
            if (session.copy.recursive)
                put_tree(session, spot, local, {}, tally);
            else
                tally.fail(report(local, "is a folder (-r copies what it holds)", exit_usage));
            continue;
        }
        auto found = std::find_if(listing.entries.begin(), listing.entries.end(),
                                  [&](const DriveEntry& entry) { return entry.dos == dos_names[i]; });
        put_file(session, spot, local, dos_names[i], found == listing.entries.end() ? nullptr : &*found, false, tally);
    }
}

int run_put_several(const Session& session, const Arguments& arguments)
{
    Arguments given;
    std::string destination;
    if (int status = take_put_locals(arguments, given, destination); status != exit_done)
        return status;
    unsigned missing = 0;
    Arguments locals = existing_locals(given, missing);
    if (locals.empty())
        return exit_refused;
    // One plain file may take a name of its own; otherwise the destination
    // is a directory of the drive.
    bool one_file = locals.size() == 1 && !session.copy.recursive && !is_host_folder(locals[0]);
    DriveName where;
    std::string reason;
    char last = destination.back();
    bool names_file = one_file && last != ':' && last != '\\' && last != '/';
    if (!parse_drive_name(names_file ? destination : destination + (last == ':' ? "" : "\\"), where, reason))
        return report(destination, reason, exit_usage);
    if (names_file && !is_dos_name(where.name, reason))
        return report(destination, reason, exit_usage);
    DriveSpot spot{where.drive, spot_text(where)};
    leave_out_named_files(session, locals);
    std::vector<std::string> dos_names;
    if (!take_put_names(spot, locals, names_file ? dos_upper(where.name) : "", dos_names))
        return exit_usage; // every name is checked before the first request
    if (int status = enter_directories(session, where))
        return status;

    Tally tally;
    for (unsigned i = 0; i < missing; ++i)
        tally.fail(exit_refused);
    std::vector<std::string> named;
    std::copy_if(dos_names.begin(), dos_names.end(), std::back_inserter(named),
                 [](const std::string& dos) { return !dos.empty(); });
    DriveListing listing = look_up_drive_names(session, where.drive, named);
    if (!listing.complete())
        return report_listing(session, destination, listing);
    warn_if_cut(session, spot.shown, listing);
    put_locals(session, spot, locals, dos_names, listing, tally);
    return finish(session, tally);
}

int run_mirror(const Session& session, const Arguments& arguments)
{
    bool from_drive = is_drive_argument(arguments[0]);
    if (from_drive == is_drive_argument(arguments[1]))
        return report("mirror", "one side is a drive (A:, B:DIR) and the other a host folder", exit_usage);
    const std::string& drive_side = from_drive ? arguments[0] : arguments[1];
    const std::string& host_side = from_drive ? arguments[1] : arguments[0];
    char last = drive_side.back();
    DriveName where;
    std::string reason;
    if (!parse_drive_name(drive_side + (last == ':' || last == '\\' || last == '/' ? "" : "\\"), where, reason))
        return report(drive_side, reason, exit_usage);
    if (from_drive && host_entry_exists(host_side) && !is_host_folder(host_side))
        return report(host_side, "is no folder", exit_usage);
    if (from_drive && !session.copy.dry_run && !make_folder(host_side, reason))
        return report(host_side, reason, exit_refused);
    if (!from_drive && !is_host_folder(host_side))
        return report(host_side, "no such folder", exit_usage);
    if (int status = enter_directories(session, where))
        return status;
    DriveSpot spot{where.drive, spot_text(where)};
    Tally tally;
    tally.resumes = true;
    TreeWork work{.mirror = true};
    if (from_drive)
        get_tree(session, spot, host_side, work, tally);
    else
        put_tree(session, spot, host_side, work, tally);
    return finish(session, tally);
}

} // namespace kobc

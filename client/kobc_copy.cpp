// get and put of several files and folders, and mirror.

#include "client/kobc_copy.h"

#include "client/kobc_dates.h"
#include "client/kobc_drive_replace.h"
#include "client/kobc_listing.h"
#include "client/kobc_local_file.h"
#include "client/kobc_paths.h"
#include "client/kobc_progress.h"
#include "client/kobc_text.h"
#include "client/kobc_transfer.h"
#include "client/kobc_up_to_date.h"
#include "platform/dos/dos_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

namespace kobc {

using kob_client::ClientError;
using kob_client::PackedName;

namespace {
namespace fs = std::filesystem;

constexpr uint8_t new_file_attribute = DosAttribute::archive; // as DOS marks a file it writes

// What a run did, for the total and the status.
struct Tally {
    unsigned files = 0;
    // Counts bytes as the drive holds them: get_file adds the size before text conversion,
    // put_file the size after it.
    uint64_t bytes = 0;
    unsigned failed = 0;
    unsigned skipped = 0;
    bool line_lost = false; // nothing more can be asked of the server
    int status = exit_done;

    // For the progress line: what was moved before the file in hand.
    std::string so_far() const
    {
        // Before the first finished file there is nothing to add, so the progress line stays
        // short.
        if (files == 0)
            return "";
        return "  (after " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(bytes) +
               " bytes)";
    }

    // Records a failure already reported with `code`.
    void fail(int code)
    {
        ++failed;
        // A stop by the user sets line_lost as well, so the loops that test it end in both cases
        // without another request.
        if (code == exit_line || code == exit_stopped)
            line_lost = true;
        // The first failure sets the status, and a lost line or a stop overrides it. exit_refused
        // followed by exit_line ends as exit_line; a later exit_refused changes nothing, because
        // status is no longer exit_done.
        if (status == exit_done || code == exit_line || code == exit_stopped)
            status = code;
    }
};

// Where the command stands on the drive, for the names it shows.
struct DriveSpot {
    uint8_t drive = 0;
    std::string shown; // "A:GAMES\", "A:"
    std::string name(const std::string& dos) const { return shown + dos_to_local(dos); }
};

bool is_drive_argument(const std::string& text)
{
    // One letter from A to C in either case, then a colon. D:X and ./A:X therefore count as host
    // names, and the size test comes first so that text[1] exists.
    return text.size() >= 2 && text[1] == ':' && std::strchr("ABCabc", text[0]) != nullptr;
}

std::string join(const std::string& directory, const std::string& name)
{
    // The present folder adds no "./" to the names shown. "out" and "out/" both give "out/X" for
    // X.
    if (directory.empty() || directory == ".")
        return name;
    return directory + (directory.back() == '/' ? "" : "/") + name;
}

// Where the line per file and the total go: standard output, unless the
// file itself goes there (get DRIVE:NAME -).
std::FILE* told_to = stdout;

void tell(const Session& session, const std::string& text)
{
    if (!session.copy.quiet)
        std::fprintf(told_to, "%s\n", text.c_str());
    // Flushed even when quiet, so what was written before reaches the reader ahead of the next,
    // possibly long, transfer.
    std::fflush(told_to);
}

bool is_text(const Session& session, const PackedName& name)
{
    if (!session.copy.text)
        return false;
    // Text mode without patterns converts every file; with patterns, one match is enough.
    if (session.copy.text_patterns.empty())
        return true;
    for (const std::string& pattern : session.copy.text_patterns) {
        PackedDosName packed;
        // A pattern that cannot be packed is passed over here and matches nothing.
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
    // End of input counts as no, so a run without anyone to answer keeps what is there.
    if (!std::getline(std::cin, answer))
        return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool line_usable(const TransferResult& result)
{
    // For these two ends read_drive_file sends no close request, since the line can no longer be
    // counted on to carry it. A stop, a refusal or a failure on the host side still closes the
    // file.
    return result.end != TransferEnd::line_failed && result.end != TransferEnd::bad_checksum;
}

int transfer_failure(const Session& session, const std::string& shown, const TransferResult& result,
                     const char* refused_text)
{
    switch (result.end) {
    // exit_done is what lets read_drive_file test the result in an `if`: that form relies on
    // exit_done being zero and every other status being non-zero.
    case TransferEnd::done:
        return exit_done;
    case TransferEnd::stopped:
        return report(shown, "stopped", exit_stopped);
    case TransferEnd::local_failed:
        return report(shown, "the host file failed", exit_refused);
    case TransferEnd::bad_checksum:
        return report_failure(session, shown, ClientError::bad_checksum, "");
    case TransferEnd::mismatch:
        // Reported with exit_line, not exit_refused, so Tally::fail takes it for a lost line and
        // the run ends instead of going on to the next file.
        return report(shown, "not what the drive holds: " + result.detail + "; nothing was kept", exit_line);
    // Both carry their cause in result.error, and report_failure picks the words: the caller's
    // refused_text for a refusal, the line's trouble for the rest.
    case TransferEnd::refused:
    case TransferEnd::line_failed:
        break;
    }
    return report_failure(session, shown, result.error, refused_text);
}

// Reads a whole file of the drive's present directory.
int read_drive_file(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const std::string& so_far,
                    std::string& data)
{
    std::string shown = spot.name(entry.dos);
    tell_request(session, "open " + shown);
    auto opened = kob_client::open_file(session.line, kobc_handle, spot.drive, OpenMode::read, entry.packed);
    if (!opened.ok())
        return report_failure(session, shown, opened.error, "the server could not open it");
    // A size at the 0xFFFFFF ceiling says only "this much or more", so the progress gets 0 in
    // place of a total that could be too small.
    uint64_t total = entry.info.size < 0xFFFFFF ? entry.info.size : 0;
    Progress progress("get " + shown + so_far, total, session.show_progress);
    tell_request(session, "read " + shown);
    TransferResult result = receive_file(
        session.line, kobc_handle,
        [&](const uint8_t* block, size_t count) {
            // Blocks are appended, so the caller must pass an empty string. After a failure it may
            // hold part of the file and has to be dropped.
            data.append(reinterpret_cast<const char*>(block), count);
            return true;
        },
        progress, *session.stop);
    ClientError closed = line_usable(result) ? kob_client::close_file(session.line, kobc_handle).error
                                             : ClientError::none;
    // The transfer's own failure is reported ahead of one from the close, as it is the cause the
    // user needs; one file gives one report this way.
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
    // Returning before commit is what leaves the old file in place when a write fails.
    if (!file.write(data)) {
        reason = file.failure();
        return false;
    }
    // Without a stamp commit gets a null pointer, not this 0, so no date of 1970 can reach the
    // file.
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
    // These reports are notices: exit_done is passed because report needs a status, and the result
    // is not used. A file can have such places and still be written.
    for (const TextPlace& place : bad)
        report(shown, place_text(place), exit_done);
    // Places that merely will not convert back the same way pass; lost bytes need --text-lossy. On
    // false, `data` has already been replaced by the converted text, so the caller must not write
    // it.
    if (!any_lost(bad) || session.copy.text_lossy)
        return true;
    report(shown, "bytes that are no Shift-JIS would be lost: nothing was written (--text-lossy keeps the file, "
                  "U+FFFD in their place)",
           exit_refused);
    return false;
}

// Copies one file of the drive's present directory to `local`.
void get_file(const Session& session, const DriveSpot& spot, const DriveEntry& entry, const std::string& local,
              bool keep_date, Tally& tally)
{
    std::string shown = spot.name(entry.dos);
    // symlink_status looks at the link itself, so a link whose target is gone also counts as being
    // there and is asked about. Standard output, "-", has nothing to replace.
    if (local != "-" && fs::exists(fs::symlink_status(local)) && !may_replace(session, local)) {
        ++tally.skipped;
        tell(session, "skip " + shown + ": " + local + " is there");
        return;
    }
    std::string data;
    // The whole file is in memory before the host file is opened, so a failed read leaves an
    // existing host file untouched.
    if (int status = read_drive_file(session, spot, entry, tally.so_far(), data)) {
        tally.fail(status);
        return;
    }
    // Taken before host_form, which can change the length, so the total counts what crossed the
    // line.
    uint64_t bytes = data.size();
    if (is_text(session, entry.packed) && !host_form(session, shown, data)) {
        tally.fail(exit_refused);
        return;
    }
    DosStamp stamp{entry.info.date, entry.info.time};
    std::string reason;
    if (!write_host_file(local, data, keep_date ? &stamp : nullptr, reason)) {
        tally.fail(report("get", reason, exit_refused));
        return;
    }
    ++tally.files;
    tally.bytes += bytes;
    tell(session, "get " + shown + " -> " + local + "  " + std::to_string(bytes) + " bytes");
}

bool read_host_file(const std::string& path, std::string& data, std::string& reason)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat status {};
    // Asked of the open descriptor, not of the path, so the check and the reads below concern the
    // same file. A directory can be opened for reading and is turned away here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // A signal that interrupts the read before any data came is no failure; the read is
            // tried again.
            if (errno == EINTR)
                continue;
            // The text is taken before close, which may change errno.
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

// The bytes a host file is on the drive: itself, or its text converted.
bool drive_form(const Session& session, const std::string& local, const PackedName& packed, std::string& data,
                std::string& reason)
{
    if (!read_host_file(local, data, reason))
        return false;
    // Other files go byte for byte. The choice is made by the packed DOS name, so the same
    // patterns work for get and put.
    if (!is_text(session, packed))
        return true;
    std::string converted;
    TextPlace place;
    std::vector<TextPlace> changed;
    // One character without a DOS form refuses the whole file, and `place` says where. Characters
    // that were merely changed are reported below and the file still goes.
    if (!text_to_dos(data, session.copy.end_mark, converted, place, changed)) {
        reason = place_text(place) + " has no form in code page 932; nothing was sent";
        return false;
    }
    for (const TextPlace& change : changed)
        report(local, place_text(change), exit_done);
    data = std::move(converted);
    return true;
}

// Copies the host file `local` into the drive's present directory as
// `dos`; `existing` is the drive's entry of that name, when there is one.
void put_file(const Session& session, const DriveSpot& spot, const std::string& local, const std::string& dos,
              const DriveEntry* existing, const DosStamp* stamp, Tally& tally)
{
    std::string shown = spot.name(dos);
    PackedName packed = kob_client::pack_name(dos);
    std::string data, reason;
    // Reading and converting come before any request for this file, so a host file that cannot be
    // sent leaves the drive's copy as it is.
    if (!drive_form(session, local, packed, data, reason)) {
        tally.fail(report(local, reason, exit_refused));
        return;
    }
    if (existing) {
        // Both refusals come before the question, so nobody is asked about replacing something
        // that cannot be replaced.
        if (existing->directory()) {
            tally.fail(report(shown, "is a directory on the drive", exit_refused));
            return;
        }
        if (existing->info.attribute & DosAttribute::read_only) {
            tally.fail(report(shown, "is read-only on the drive", exit_refused));
            return;
        }
        if (!may_replace(session, shown)) {
            ++tally.skipped;
            tell(session, "skip " + local + ": " + shown + " is there");
            return;
        }
    }
    Progress progress("put " + shown + tally.so_far(), data.size(), session.show_progress);
    DriveTarget target{.drive = spot.drive, .packed = packed, .shown = shown, .replaces = existing != nullptr,
                       .local = local, .size = data.size()};
    size_t sent = 0;
    int status = put_whole(
        session, target,
        [&](uint8_t* buffer, size_t capacity) -> long {
            // Hands out the data piece by piece and gives 0 once all is sent. With 1000 bytes and
            // a capacity of 512 the calls return 512, 488 and 0.
            size_t now = std::min(capacity, data.size() - sent);
            std::memcpy(buffer, data.data() + sent, now);
            sent += now;
            return static_cast<long>(now);
        },
        progress, [] { return std::string("the host file failed"); });
    if (status != exit_done) {
        tally.fail(status);
        return;
    }
    progress.finish();
    // The date is set by a request of its own after the transfer. If it fails, the file counts as
    // failed and not as copied, although its contents are already on the drive.
    if (stamp) {
        tell_request(session, "date " + shown);
        auto dated = kob_client::entry_info_set(session.line, spot.drive, packed, new_file_attribute, stamp->time,
                                                stamp->date);
        if (!dated.ok()) {
            tally.fail(report_failure(session, shown, dated.error, "the server could not set its date"));
            return;
        }
    }
    ++tally.files;
    tally.bytes += data.size();
    tell(session, "put " + local + " -> " + shown + "  " + std::to_string(data.size()) + " bytes");
}

// The DOS name a host file takes on the drive; false with the reason.
bool dos_name_of(const std::string& host_name, std::string& dos, std::string& reason)
{
    // Conversion comes first, because is_dos_name judges the name in the drive's code page. Upper
    // case comes last: "readme.txt" becomes "README.TXT", the form looked up among the drive's
    // entries.
    if (local_to_dos(host_name, dos) != LocalText::converted) {
        reason = "the name cannot be written in code page 932 (Shift-JIS)";
        return false;
    }
    if (!is_dos_name(dos, reason))
        return false;
    dos = dos_upper(dos);
    return true;
}

DosStamp host_stamp(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    // stat follows links, so a link to a file takes the date of the file it leads to, whose
    // contents are also what is sent.
    return dos_stamp_of(status.st_mtime);
}

// A DOS path has at most 127 characters, so no tree goes deeper; a link
// on the drive that leads back up would otherwise be walked for ever.
bool too_deep(const DriveSpot& spot, Tally& tally)
{
    constexpr size_t longest_dos_path = 127;
    // The length includes the drive letter and the colon: 127 passes and 128 is left out. Each
    // level adds its name and a backslash, so a loop of links gets here in the end.
    if (spot.shown.size() <= longest_dos_path)
        return false;
    tally.fail(report(spot.shown, "deeper than a DOS path goes (127 characters): left out", exit_refused));
    return true;
}

// Every entry of the drive's present directory; false, with the failure
// counted, where it is too deep for a DOS path or the server refused.
bool list_spot(const Session& session, const DriveSpot& spot, std::vector<DriveEntry>& entries, Tally& tally)
{
    // Checked before the search, so a path that is too deep costs no request.
    if (too_deep(spot, tally))
        return false;
    if (ClientError error = list_directory(session, spot.drive, every_entry(), entries); error != ClientError::none) {
        tally.fail(report_failure(session, spot.shown, error, "the server refused the search"));
        return false;
    }
    return true;
}

struct TreeWork {
    bool mirror = false; // only what differs, with dates, and --delete
};

// The files and folders of the drive's present directory into `local`.
void get_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally)
{
    std::vector<DriveEntry> entries;
    // Each level is listed in full before any folder is entered, as entering moves the server's
    // present directory. Returning on failure also keeps the delete pass below from running on an
    // empty list, which would make everything in `local` look like extra.
    if (!list_spot(session, spot, entries, tally))
        return;
    std::map<std::string, bool> wanted; // host names the source has
    for (const DriveEntry& entry : entries) {
        if (tally.line_lost)
            return;
        std::string host_name = dos_to_local(entry.dos);
        std::string target = join(local, host_name);
        // Noted before anything can fail, so the delete pass does not remove a host file just
        // because its copy failed or was skipped.
        wanted[host_name] = true;
        if (entry.directory()) {
            // A dry run makes no folder but still walks the drive's directory, so the names below
            // it are shown. A folder that is already there is no error.
            if (!session.copy.dry_run) {
                std::error_code error;
                fs::create_directory(target, error);
                if (error) {
                    tally.fail(report(target, error.message(), exit_refused));
                    continue;
                }
            }
            if (int status = enter_directory(session, spot.drive, entry.dos, spot.name(entry.dos))) {
                tally.fail(status);
                continue;
            }
            get_tree(session, {spot.drive, spot.name(entry.dos) + "\\"}, target, work, tally);
            // The entries still to come are named relative to this directory, so the server must
            // be back in it. A failed climb is recorded as exit_line, which sets line_lost and
            // ends the loop before files are read from the wrong place.
            if (!tally.line_lost && climb_back(session, spot.drive, 1) != ClientError::none)
                tally.fail(report(spot.shown, "the line failed on the way back", exit_line));
            continue;
        }
        // Making this reads nothing; up_to_date can call it to get the file's bytes from the
        // drive.
        DriveReader read_drive = [&](std::string& data) {
            return read_drive_file(session, spot, entry, tally.so_far(), data) == exit_done;
        };
        if (work.mirror &&
            up_to_date(session, target, entry, is_text(session, entry.packed), CopySide::host, read_drive))
            continue;
        if (session.copy.dry_run) {
            tell(session, "would get " + spot.name(entry.dos) + " -> " + target);
            continue;
        }
        get_file(session, spot, work.mirror ? settled_entry(session, spot.drive, entry, spot.name(entry.dos)) : entry,
                 target, work.mirror, tally);
    }
    // Extras are removed after the loop has gone through every entry; with the line lost, `wanted`
    // may be incomplete and nothing is deleted.
    if (!work.mirror || !session.copy.delete_extra || tally.line_lost)
        return;
    std::error_code error;
    // With an error code a folder that cannot be opened gives an empty loop, as happens in a dry
    // run where the folder was never made.
    for (const fs::directory_entry& there : fs::directory_iterator(local, error)) {
        std::string host_name = there.path().filename().string();
        // The comparison is exact, so readme.txt counts as extra when the drive's name came over
        // as README.TXT.
        if (wanted.count(host_name))
            continue;
        tell(session, std::string(session.copy.dry_run ? "would delete " : "delete ") + there.path().string());
        std::error_code removed;
        // remove_all takes a folder with all it holds. In a dry run `removed` stays clear, so no
        // failure is reported below.
        if (!session.copy.dry_run)
            fs::remove_all(there.path(), removed);
        if (removed)
            tally.fail(report(there.path().string(), removed.message(), exit_refused));
    }
}

// The files and folders of `local` into the drive's present directory.
void put_tree(const Session& session, const DriveSpot& spot, const std::string& local, const TreeWork& work,
              Tally& tally)
{
    std::vector<DriveEntry> entries;
    // As in get_tree, a failed listing must end here: without it every file would look new to the
    // drive.
    if (!list_spot(session, spot, entries, tally))
        return;
    std::map<std::string, const DriveEntry*> on_drive;
    // The map points into `entries`, which must not grow or be reordered while the map is in use.
    for (const DriveEntry& entry : entries)
        on_drive[entry.dos] = &entry;

    std::vector<fs::path> names;
    std::error_code error;
    for (const fs::directory_entry& here : fs::directory_iterator(local, error))
        names.push_back(here.path());
    if (error) {
        tally.fail(report(local, error.message(), exit_refused));
        return;
    }
    // A directory iterator gives names in no set order; sorting makes runs over the same folder go
    // in the same order.
    std::sort(names.begin(), names.end());
    std::map<std::string, bool> wanted;
    for (const fs::path& path : names) {
        if (tally.line_lost)
            return;
        std::string dos, reason;
        if (!dos_name_of(path.filename().string(), dos, reason)) {
            tally.fail(report(path.string(), reason + "; left out", exit_refused));
            continue;
        }
        // Noted before the checks that follow, so a file or folder that is left out for one of
        // them does not have its namesake on the drive deleted.
        wanted[dos] = true;
        auto found = on_drive.find(dos);
        const DriveEntry* existing = found == on_drive.end() ? nullptr : found->second;
        // This test has to precede the next one, because is_directory follows links and would walk
        // into the linked folder.
        if (fs::is_symlink(path) && fs::is_directory(path)) {
            tally.fail(report(path.string(), "a link to a folder: left out, as cp -r leaves it", exit_refused));
            continue;
        }
        if (fs::is_directory(path)) {
            // Reached for a missing directory and also for a plain file of that name; neither can
            // be entered, so the whole folder is left out and the walk goes on.
            if (!existing || !existing->directory()) {
                tally.fail(report(spot.name(dos),
                                  "no such directory on the drive, and the protocol has no request that makes "
                                  "one: what " + path.string() + " holds is left out",
                                  exit_refused));
                continue;
            }
            if (int status = enter_directory(session, spot.drive, dos, spot.name(dos))) {
                tally.fail(status);
                continue;
            }
            put_tree(session, {spot.drive, spot.name(dos) + "\\"}, path.string(), work, tally);
            // The same rule as in get_tree: without the step back, the next files would be written
            // into the wrong directory.
            if (!tally.line_lost && climb_back(session, spot.drive, 1) != ClientError::none)
                tally.fail(report(spot.shown, "the line failed on the way back", exit_line));
            continue;
        }
        // is_regular_file follows links, so a link to a file crosses as the file itself, while
        // pipes, sockets and devices are passed over in silence.
        if (!fs::is_regular_file(path))
            continue; // only files and folders cross
        DriveReader read_drive = [&](std::string& data) {
            return existing && read_drive_file(session, spot, *existing, tally.so_far(), data) == exit_done;
        };
        // A drive directory with the name of a host file is not compared; it goes on to put_file,
        // which reports it.
        if (work.mirror && existing && !existing->directory() &&
            up_to_date(session, path.string(), *existing, is_text(session, existing->packed), CopySide::drive,
                       read_drive))
            continue;
        if (session.copy.dry_run) {
            tell(session, "would put " + path.string() + " -> " + spot.name(dos));
            continue;
        }
        if (work.mirror) // a change after the read then gets another date
            settle_host_file(session, path.string());
        // Taken before put_file reads the contents, so a change made in between leaves the host
        // file with a later date than the drive's copy.
        DosStamp stamp = host_stamp(path.string());
        put_file(session, spot, path.string(), dos, existing, work.mirror ? &stamp : nullptr, tally);
    }
    if (!work.mirror || !session.copy.delete_extra || tally.line_lost)
        return;
    // Goes by the listing from before the copying. Files put in this run have their names in
    // `wanted`, so they are not touched.
    for (const DriveEntry& entry : entries) {
        if (wanted.count(entry.dos))
            continue;
        if (entry.directory()) {
            // Counted as a failure, so a mirror that leaves an extra directory behind does not end
            // with exit_done.
            tally.fail(report(spot.name(entry.dos), "the protocol deletes files only; the directory stays",
                              exit_refused));
            continue;
        }
        tell(session, (session.copy.dry_run ? "would delete " : "delete ") + spot.name(entry.dos));
        if (session.copy.dry_run)
            continue;
        tell_request(session, "delete " + spot.name(entry.dos));
        auto deleted = kob_client::delete_entry(session.line, spot.drive, entry.packed);
        if (!deleted.ok())
            tally.fail(report_failure(session, spot.name(entry.dos), deleted.error,
                                      "the server could not delete it (read-only?)"));
    }
}

// "A:" or "A:GAMES\" as the start of the names a command shows.
std::string spot_text(const DriveName& name)
{
    // Drive 1 with the directory GAMES gives "B:GAMES\", or "B:\GAMES\" when rooted. Ending in a
    // colon or a backslash, the text takes a file name directly after it.
    std::string text = std::string(1, static_cast<char>('A' + name.drive)) + ":" + (name.rooted ? "\\" : "");
    for (const std::string& directory : name.directories)
        text += dos_to_local(directory) + "\\";
    return text;
}

int finish(const Session& session, const Tally& tally)
{
    std::string total = std::to_string(tally.files) + (tally.files == 1 ? " file, " : " files, ") +
                        std::to_string(tally.bytes) + " bytes";
    if (tally.skipped)
        total += ", " + std::to_string(tally.skipped) + " skipped";
    if (tally.failed)
        total += ", " + std::to_string(tally.failed) + " failed";
    // A dry run that copied nothing prints no total, since "0 files" would say nothing about the
    // lines shown before it.
    if (!session.copy.dry_run || tally.files)
        tell(session, total);
    return tally.status;
}

bool make_folder(const std::string& path, std::string& reason)
{
    std::error_code error;
    // An existing folder, or a link to one, is success. Anything else of that name is refused
    // before create_directories is tried, which also makes missing parents.
    if (fs::is_directory(path))
        return true;
    if (fs::exists(path)) {
        reason = "is no folder";
        return false;
    }
    fs::create_directories(path, error);
    reason = error.message();
    return !error;
}
} // namespace

bool wants_several(const Session& session, const Arguments& arguments)
{
    const CopyOptions& copy = session.copy;
    // The options are looked at first. Past this point one or two arguments remain, and the caller
    // must pass at least one whose last character exists, because back() is taken of both the list
    // and the string.
    if (copy.recursive || copy.text || copy.replace != Replace::always || copy.verbose || arguments.size() > 2)
        return true;
    char last = arguments.back().back();
    if (arguments.size() == 2 && (last == '\\' || last == '/'))
        return true; // into a directory, on the drive or here
    // Equal answers mean that both names are on the same side, so the pair is not a source with
    // its target.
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
    // The last argument is the destination only if another one is left to copy and it is not on
    // the drive. "get A:X" copies into the present folder; "get A:X B:Y" fetches two files into
    // it.
    if (patterns.size() >= 2 && !is_drive_argument(patterns.back())) {
        local = patterns.back();
        patterns.pop_back();
    }
    bool one_file = patterns.size() == 1 && !has_wildcard(patterns[0]) && !session.copy.recursive;
    // The file's bytes go to standard output here, and lines mixed in with them would spoil it.
    if (local == "-")
        told_to = stderr;
    // "get A:X out" writes the file out, unless out is a folder already; "out/" asks for a folder
    // and has it made. Several files need a folder in any case.
    bool into_folder = !one_file || local.back() == '/' || fs::is_directory(local);
    std::string reason;
    if (into_folder) {
        if (local == "-")
            return report("get", "several files cannot all go to standard output", exit_usage);
        if (!make_folder(local, reason))
            return report(local, reason, exit_refused);
    }
    Tally tally;
    for (const std::string& argument : patterns) {
        if (tally.line_lost)
            break;
        DriveName name;
        PackedName pattern;
        // Three forms pass: a name with wildcards, which fills `pattern` here; an empty name,
        // which stands for the directory itself; and a plain name, which is packed further down.
        if (!is_drive_argument(argument) || !parse_drive_name(argument, name, reason) ||
            !(has_wildcard(name.name) ? pack_pattern(name.name, pattern, reason)
                                      : (name.name.empty() || is_dos_name(name.name, reason)))) {
            if (reason.empty())
                reason = "name the drive: A:NAME, B:DIR\\*.BAS";
            tally.fail(report(argument, reason, exit_usage));
            continue;
        }
        // A failure here is counted and the next argument still gets its turn, unless Tally::fail
        // saw a lost line.
        if (int status = enter_directories(session, name)) {
            tally.fail(status);
            continue;
        }
        DriveSpot spot{name.drive, spot_text(name)};
        if (name.name.empty()) { // "A:GAMES\": what the directory holds
            if (session.copy.recursive)
                get_tree(session, spot, local, {}, tally);
            else
                tally.fail(report(argument, "a directory: -r copies what it holds", exit_usage));
            // Undoes enter_directories. Each argument is resolved from where the drive stood
            // before, so a leftover change would send the next one to the wrong directory.
            climb_back_everywhere(session);
            continue;
        }
        // A plain name is searched for like a pattern that matches itself, so one path serves both
        // and the entry brings the size and date that get_file needs.
        if (!has_wildcard(name.name))
            pattern = kob_client::pack_name(name.name);
        std::vector<DriveEntry> entries;
        if (ClientError error = list_directory(session, name.drive, pattern, entries); error != ClientError::none) {
            tally.fail(report_failure(session, argument, error, "the server refused the search"));
            break;
        }
        // No match counts as a failure, so a mistyped name does not end with a successful status.
        if (entries.empty())
            tally.fail(report(argument, "nothing on the drive matches", exit_refused));
        for (const DriveEntry& entry : entries) {
            if (tally.line_lost)
                break;
            std::string target = into_folder ? join(local, dos_to_local(entry.dos)) : local;
            if (!entry.directory()) {
                // Without keep_date the host file gets no date from the drive; the trees copied by
                // -r follow the same rule through an empty TreeWork, and mirror is what asks for
                // dates.
                get_file(session, spot, entry, target, false, tally);
                continue;
            }
            if (!session.copy.recursive) {
                tally.fail(report(spot.name(entry.dos), "is a directory (-r copies what it holds)", exit_refused));
                continue;
            }
            // One folder named alone fills LOCALDIR; folders a pattern
            // finds each get a folder of their own in it.
            std::string into = patterns.size() == 1 && !has_wildcard(name.name) ? local : target;
            if (!make_folder(into, reason)) {
                tally.fail(report(into, reason, exit_refused));
                continue;
            }
            if (int status = enter_directory(session, name.drive, entry.dos, spot.name(entry.dos))) {
                tally.fail(status);
                continue;
            }
            get_tree(session, {name.drive, spot.name(entry.dos) + "\\"}, into, {}, tally);
            // Back to the directory that `entries` was listed from, for the folders and files
            // still to come.
            if (!tally.line_lost)
                climb_back(session, name.drive, 1);
        }
        if (!tally.line_lost)
            climb_back_everywhere(session);
    }
    return finish(session, tally);
}

int run_put_several(const Session& session, const Arguments& arguments)
{
    Arguments locals = arguments;
    std::string destination = "A:";
    // As for get, a lone argument is a source and not a destination; then the present directory of
    // A: is used.
    if (locals.size() >= 2 && is_drive_argument(locals.back())) {
        destination = locals.back();
        locals.pop_back();
    }
    for (const std::string& local : locals) {
        // All arguments are checked before the first request, so a misplaced drive name stops the
        // command with nothing copied.
        if (is_drive_argument(local))
            return report(local, "put copies host files to the drive: kobc put LOCAL... [DRIVE:[DIR]]", exit_usage);
    }
    // One plain file may take a name of its own; otherwise the destination
    // is a directory of the drive.
    bool one_file = locals.size() == 1 && !session.copy.recursive && !fs::is_directory(locals[0]);
    DriveName where;
    std::string reason, dos_name;
    char last = destination.back();
    // "put X A:Y" names the file Y, while a destination ending in a colon or slash is a directory
    // and X keeps its own name.
    bool names_file = one_file && last != ':' && last != '\\' && last != '/';
    if (!parse_drive_name(names_file ? destination : destination + (last == ':' ? "" : "\\"), where, reason))
        return report(destination, reason, exit_usage);
    if (names_file && !is_dos_name(where.name, reason))
        return report(destination, reason, exit_usage);
    if (int status = enter_directories(session, where))
        return status;
    DriveSpot spot{where.drive, spot_text(where)};

    Tally tally;
    std::vector<DriveEntry> entries;
    // One listing serves every file named directly: it tells put_file whether the name is taken,
    // and by a directory or a read-only file. put_tree makes its own.
    if (ClientError error = list_directory(session, where.drive, every_entry(), entries); error != ClientError::none)
        return report_failure(session, destination, error, "the server refused the search");
    for (const std::string& local : locals) {
        if (tally.line_lost)
            break;
        if (fs::is_directory(local)) {
            if (session.copy.recursive)
                put_tree(session, spot, local, {}, tally);
            else
                tally.fail(report(local, "is a folder (-r copies what it holds)", exit_usage));
            continue;
        }
        std::string dos = names_file ? dos_upper(where.name) : "";
        if (!names_file && !dos_name_of(host_base_name(local), dos, reason)) {
            // A host name without a DOS form can still be copied by naming the target, so the
            // message shows how.
            tally.fail(report(local, reason + "; name the file on the drive: kobc put " + local + " A:NAME.EXT",
                              exit_usage));
            continue;
        }
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const DriveEntry& entry) { return entry.dos == dos; });
        // No entry found means a new file. The null stamp leaves out the date request.
        put_file(session, spot, local, dos, found == entries.end() ? nullptr : &*found, nullptr, tally);
    }
    return finish(session, tally);
}

int run_mirror(const Session& session, const Arguments& arguments)
{
    bool from_drive = is_drive_argument(arguments[0]);
    // Equal answers mean two drives or two host folders. Both arguments are indexed without a
    // check, so the caller must pass at least two.
    if (from_drive == is_drive_argument(arguments[1]))
        return report("mirror", "one side is a drive (A:, B:DIR) and the other a host folder", exit_usage);
    const std::string& drive_side = from_drive ? arguments[0] : arguments[1];
    const std::string& host_side = from_drive ? arguments[1] : arguments[0];
    char last = drive_side.back();
    DriveName where;
    std::string reason;
    // B:DIR gets a backslash so that DIR is parsed as a directory and not as a file name; "A:" and
    // "B:DIR\" go as they are.
    if (!parse_drive_name(drive_side + (last == ':' || last == '\\' || last == '/' ? "" : "\\"), where, reason))
        return report(drive_side, reason, exit_usage);
    // A dry run leaves the host side alone, so a missing folder is not made and get_tree copes
    // without it.
    if (from_drive && !session.copy.dry_run && !make_folder(host_side, reason))
        return report(host_side, reason, exit_refused);
    // A missing source is refused before the drive is touched, so a mistyped folder cannot pass
    // for an empty one and cost the drive its files.
    if (!from_drive && !fs::is_directory(host_side))
        return report(host_side, "no such folder", exit_usage);
    if (int status = enter_directories(session, where))
        return status;
    DriveSpot spot{where.drive, spot_text(where)};
    Tally tally;
    // `mirror` set to true turns on the comparison, the dates and, with delete_extra, the delete
    // pass in whichever tree function runs.
    TreeWork work{true};
    if (from_drive)
        get_tree(session, spot, host_side, work, tally);
    else
        put_tree(session, spot, host_side, work, tally);
    return finish(session, tally);
}

} // namespace kobc

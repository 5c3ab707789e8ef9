// get and put: whole files between the host and a drive.

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_copy.h"
#include "kobc/kobc_dates.h"
#include "kobc/kobc_drive_replace.h"
#include "kobc/kobc_file_lines.h"
#include "kobc/kobc_host_tree.h"
#include "kobc/kobc_listing.h"
#include "kobc/kobc_local_file.h"
#include "kobc/kobc_paths.h"
#include "kobc/kobc_progress.h"
#include "kobc/kobc_transfer.h"
#include "kobc/os_local_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kobc {

using kob_client::ClientError;

namespace {
// Closes kobc's handle after a transfer; the transfer's own failure is
// what the user hears about, so this one only counts when all went well.
ClientError close_handle(const Session& session) { return kob_client::close_file(session.line, kobc_handle).error; }

bool line_still_usable(const TransferResult& result)
{
    return result.end != TransferEnd::line_failed && result.end != TransferEnd::bad_checksum;
}

// Where a get -c goes on: the end of NAME.part when it is a prefix of the
// drive's file as far as a cheap look tells (no longer than the file, and
// its last block the same as the file's bytes there), else 0 with the part
// emptied and a line saying why. exit_done or the status reported.
int fit_local_part(const Session& session, const DriveName& name, uint32_t drive_size, LocalFile& local,
                   uint64_t& from)
{
    uint64_t length = local.part_length();
    from = 0;
    if (length == 0)
        return exit_done;
    std::string reason;
    std::vector<uint8_t> tail;
    if (!local.part_tail(resume_check_bytes, tail))
        return report("get", local.part_name() + ": " + std::strerror(errno), exit_refused);
    ClientError error = ClientError::none;
    TailCheck check = part_is_prefix(session.line, kobc_handle, length, tail, drive_size, error);
    if (check == TailCheck::failed)
        return report_failure(session, name.shown, error, "the server could not read the file");
    if (check == TailCheck::fits) {
        from = length;
        report(local.part_name(), "continued from byte " + std::to_string(from), exit_done);
        return exit_done;
    }
    report(local.part_name(), part_refused_text(check, name.shown, name.shown + " comes whole"), exit_done);
    return local.restart_part(reason) ? exit_done : report("get", reason, exit_refused);
}

bool wants_part(const Session& session, const std::string& target)
{
    return target != "-" && (session.copy.partial || session.copy.append);
}

// How a get that did not come whole ends: its message and status; what
// came stays in NAME.part when the get keeps one (but for a mismatch,
// where it cannot be trusted). exit_done for a get that came whole.
int report_get_end(const Session& session, const DriveName& name, const TransferResult& result, LocalFile& local)
{
    if (result.end == TransferEnd::mismatch)
        local.discard_part();
    std::string kept = local.part_name().empty() ? "nothing was kept"
                                                 : local.part_name() + " keeps what came; get -c continues it";
    std::string kept_tail = local.part_name().empty() ? "" : "; " + kept;
    switch (result.end) {
    case TransferEnd::done:
        return exit_done;
    case TransferEnd::stopped:
        return report(name.shown, "stopped; " + kept, exit_stopped);
    case TransferEnd::local_failed:
        return report("get", local.failure(), exit_refused);
    case TransferEnd::bad_checksum:
        return report_failure(session, name.shown, ClientError::bad_checksum, "", kept_tail);
    case TransferEnd::mismatch:
        return report(name.shown, "not what the drive holds: " + result.detail + "; nothing was kept", exit_line);
    case TransferEnd::refused:
    case TransferEnd::line_failed:
        return report_failure(session, name.shown, result.error, "the server could not read the file" + kept_tail,
                              kept_tail);
    }
    return exit_done;
}


// Puts the file a get wrote in place, dated as on the drive with -p, and
// gives `one` its line.
int keep_got_file(const Session& session, LocalFile& local, const std::string& shown,
                  const kob_client::EntryInfo& info, uint64_t bytes, OneFile& one)
{
    DosStamp stamp{info.date, info.time};
    FileChange change = host_change(local.target(), bytes, stamp, session.copy.preserve);
    std::time_t modified = time_of_dos_stamp(stamp);
    std::string reason;
    if (!local.commit(session.copy.preserve ? &modified : nullptr, reason))
        return report("get", reason, exit_refused);
    one.line = file_line(session, change, "get " + shown + " -> " + local.target(), bytes);
    one.bytes = bytes;
    return exit_done;
}

// One file from the drive, its line in `one` once it is in place.
int get_one_file(const Session& session, const Arguments& arguments, OneFile& one)
{
    DriveName name;
    kob_client::PackedName packed;
    std::string reason;
    if (!take_file_name(arguments[0], name, packed, reason))
        return report(arguments[0], reason, exit_usage);
    one.counted = true;

    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (!entry.ok())
        return report_failure(session, name.shown, entry.error, "no such file on the drive");
    if (entry.value.attribute & DosAttribute::directory)
        return report(name.shown, "is a directory", exit_refused);

    std::string local_name = dos_to_local(kob_client::unpack_name(packed));
    std::string target = arguments.size() == 2 ? arguments[1] : local_name;
    if (target != "-" && is_host_folder(target))
        target += (target.back() == '/' ? "" : "/") + local_name;
    if (target == "-")
        send_lines_to(stderr); // the file itself goes to standard output
    LocalFile local;
    bool opened_local = wants_part(session, target) ? local.open_part(target, session.copy.append, reason)
                                                    : local.open(target, reason);
    if (!opened_local)
        return report("get", reason, exit_refused);

    tell_request(session, "open " + name.shown);
    auto opened = kob_client::open_file(session.line, kobc_handle, name.drive, OpenMode::read, packed);
    if (!opened.ok())
        return report_failure(session, name.shown, opened.error, "the server could not open it");
    uint64_t from = 0;
    if (int status = fit_local_part(session, name, entry.value.size, local, from); status != exit_done)
        return status;

    tell_request(session, "read " + name.shown);
    uint64_t total = entry.value.size < size_beyond_listing ? entry.value.size : 0;
    Progress progress("get " + name.shown, total, session.show_progress);
    TransferResult result = receive_file(
        session.line, kobc_handle, [&](const uint8_t* data, size_t count) { return local.write(data, count); },
        progress, *session.stop, from);
    ClientError closed = line_still_usable(result) ? close_handle(session) : ClientError::none;
    if (int status = report_get_end(session, name, result, local); status != exit_done)
        return status;
    if (closed != ClientError::none)
        return report_failure(session, name.shown, closed, "the server could not close the file");
    if (int status = keep_got_file(session, local, name.shown, entry.value, result.bytes, one))
        return status;
    progress.finish();
    return exit_done;
}
} // namespace

int run_get(const Session& session, const Arguments& arguments)
{
    if (wants_several(session, arguments))
        return run_get_several(session, arguments);
    OneFile one;
    return tell_one_file(session, get_one_file(session, arguments, one), one);
}

namespace {
// The local file a put reads: a regular file, open, and its descriptor
// closed on every way out.
struct PutSource {
    OwnedLocalFile fd;
    uint64_t size = 0;
    std::time_t modified = 0;
    int read_errno = 0; // why a read failed
};

// The name on the drive: as given, or the local file's own; exit_done or
// the status already reported.
int take_put_destination(const Arguments& arguments, DriveName& name, kob_client::PackedName& packed)
{
    const std::string& local_path = arguments[0];
    std::string destination = arguments.size() == 2 ? arguments[1] : "A:";
    bool named_by_local = destination.size() == 2 && destination[1] == ':';
    if (named_by_local)
        destination += host_base_name(local_path);
    std::string reason;
    if (take_file_name(destination, name, packed, reason)) {
        // Shown as the drive will list it ("hello.bas" goes as A:HELLO.BAS).
        if (named_by_local)
            name.shown = destination.substr(0, 2) + dos_to_local(kob_client::unpack_name(packed));
        return exit_done;
    }
    if (arguments.size() == 1 || arguments[1].size() == 2)
        reason += "; name the file on the drive: kobc put " + local_path + " A:NAME.EXT";
    return report(name.shown.empty() ? destination : name.shown, reason, exit_usage);
}

int open_put_source(const std::string& local_path, PutSource& source)
{
    LocalFileHandle opened = open_local_file(local_path, LocalOpen::read);
    if (opened < 0)
        return report(local_path, std::strerror(static_cast<int>(-opened)), exit_refused);
    source.fd.reset(opened);
    LocalStatus status;
    if (local_file_status(source.fd.get(), status) != 0 || status.kind != LocalKind::regular)
        return report(local_path, "not a regular file", exit_refused);
    source.size = status.size;
    source.modified = static_cast<std::time_t>(status.modified_seconds);
    return exit_done;
}

// The drive's side before the data: nothing of that name that may not be
// replaced. `replaces` is set when there is a file to replace.
int check_put_target(const Session& session, const DriveName& name, const kob_client::PackedName& packed,
                     bool& replaces, kob_client::EntryInfo& existing)
{
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (entry.ok() && (entry.value.attribute & DosAttribute::directory))
        return report(name.shown, "is a directory on the drive", exit_refused);
    if (entry.ok() && (entry.value.attribute & DosAttribute::read_only))
        return report(name.shown, "is read-only on the drive", exit_refused);
    if (!entry.ok() && entry.error != ClientError::refused)
        return report_failure(session, name.shown, entry.error, "");
    replaces = entry.ok();
    if (replaces)
        existing = entry.value;
    return exit_done;
}

long read_put_source(PutSource& source, uint8_t* buffer, size_t capacity)
{
    long long got = read_local_file(source.fd.get(), buffer, capacity);
    if (got >= 0)
        return static_cast<long>(got);
    source.read_errno = static_cast<int>(-got);
    return -1;
}
// A put of a host file resumes by reading it where the drive's part ends.
PutResume resume_from_file(const Session& session, const PutSource& source)
{
    PutResume resume;
    resume.keep_partial = session.copy.partial || session.copy.append; // -c never loses the part it goes on with
    resume.continue_part = session.copy.append;
    resume.read_at = [&source](uint64_t offset, size_t count, kob_client::Bytes& out) {
        out.resize(count);
        return read_local_file_at(source.fd.get(), out.data(), count, offset) == static_cast<long long>(count);
    };
    resume.skip_to = [&source](uint64_t offset) {
        return seek_local_file(source.fd.get(), offset) == 0;
    };
    return resume;
}

// One file to the drive, its line in `one` once it is in place.
int put_one_file(const Session& session, const Arguments& arguments, OneFile& one)
{
    const std::string& local_path = arguments[0];
    // The local file first: a pattern the shell matched nothing with
    // ('*.bas') is a missing file, not a name DOS refuses.
    PutSource source;
    if (int status = open_put_source(local_path, source); status != exit_done) {
        LocalStatus there;
        // A missing file is none, as among several.
        one.counted = local_path_status(local_path, LocalFollow::link, there) == 0;
        return status;
    }
    DriveName name;
    kob_client::PackedName packed;
    if (int status = take_put_destination(arguments, name, packed); status != exit_done)
        return status;
    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    one.counted = true;
    DriveTarget target{.drive = name.drive, .packed = packed, .shown = name.shown, .local = local_path,
                       .size = static_cast<uint64_t>(source.size), .stamp = std::nullopt};
    kob_client::EntryInfo existing{};
    if (int status = check_put_target(session, name, packed, target.replaces, existing); status != exit_done)
        return status;

    DosStamp stamp = dos_stamp_of(source.modified);
    if (session.copy.preserve)
        target.stamp = stamp;
    Progress progress("put " + name.shown, target.size, session.show_progress);
    int status = put_whole(
        session, target, [&](uint8_t* buffer, size_t capacity) { return read_put_source(source, buffer, capacity); },
        progress, [&] { return std::string(std::strerror(source.read_errno)); }, resume_from_file(session, source));
    if (status != exit_done)
        return status;
    progress.finish();
    FileChange change = drive_change(target.replaces ? &existing : nullptr, target.size, stamp, session.copy.preserve);
    one.line = file_line(session, change, "put " + local_path + " -> " + name.shown, target.size);
    one.bytes = target.size;
    return exit_done;
}
} // namespace

int run_put(const Session& session, const Arguments& arguments)
{
    if (wants_several(session, arguments))
        return run_put_several(session, arguments);
    OneFile one;
    return tell_one_file(session, put_one_file(session, arguments, one), one);
}

} // namespace kobc

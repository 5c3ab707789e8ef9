// get and put: whole files between the host and a drive.

#include "client/kobc_command_support.h"
#include "client/kobc_copy.h"
#include "client/kobc_drive_replace.h"
#include "client/kobc_local_file.h"
#include "client/kobc_paths.h"
#include "client/kobc_progress.h"
#include "client/kobc_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kobc {

using kob_client::ClientError;

namespace {
// Copies one whole file between the host and a drive over the session's line, or passes on to the
// several-file forms when wants_several says so. Both commands enter the directories of the drive
// name, look at the drive's entry, and only then move data. run_get writes into a LocalFile that
// is kept by its commit; run_put holds its source in a PutSource and leaves the sending to
// put_whole. The helpers that check something hand back an exit status, and anything but exit_done
// ends the command.
bool is_directory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Closes kobc's handle after a transfer; the transfer's own failure is
// what the user hears about, so this one only counts when all went well.
ClientError close_handle(const Session& session) { return kob_client::close_file(session.line, kobc_handle).error; }

// After these two ends no close request is sent, as the exchange on the line itself went wrong.
// The other ends, such as a stop or a failed local write, still get the handle closed.
bool line_still_usable(const TransferResult& result)
{
    return result.end != TransferEnd::line_failed && result.end != TransferEnd::bad_checksum;
}
} // namespace

// Fetches one file. A return between local.open and local.commit leaves the LocalFile uncommitted,
// which is how a stopped or failed get keeps nothing.
int run_get(const Session& session, const Arguments& arguments)
{
    if (wants_several(session, arguments))
        return run_get_several(session, arguments);
    DriveName name;
    kob_client::PackedName packed;
    std::string reason;
    if (!take_file_name(arguments[0], name, packed, reason))
        return report(arguments[0], reason, exit_usage);

    // The requests below carry just the drive and the packed name, so the directories in the name
    // must be entered before them.
    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (!entry.ok())
        return report_failure(session, name.shown, entry.error, "no such file on the drive");
    if (entry.value.attribute & DosAttribute::directory)
        return report(name.shown, "is a directory", exit_refused);

    std::string local_name = dos_to_local(kob_client::unpack_name(packed));
    std::string target = arguments.size() == 2 ? arguments[1] : local_name;
    // If "out" is a directory, the target becomes "out/" and the local name; "out/" gets no second
    // slash. "-" is left as it is, even if a directory has that name.
    if (target != "-" && is_directory(target))
        target += (target.back() == '/' ? "" : "/") + local_name;
    LocalFile local;
    // Opened before the drive's file, so a target that cannot be written ends the command with no
    // handle open on the server.
    if (!local.open(target, reason))
        return report("get", reason, exit_refused);

    auto opened = kob_client::open_file(session.line, kobc_handle, name.drive, OpenMode::read, packed);
    if (!opened.ok())
        return report_failure(session, name.shown, opened.error, "the server could not open it");

    // A size at or above size_beyond_listing is not used as a length; the progress gets 0 instead.
    uint64_t total = entry.value.size < size_beyond_listing ? entry.value.size : 0;
    Progress progress("get " + name.shown, total, session.show_progress);
    TransferResult result = receive_file(
        session.line, kobc_handle, [&](const uint8_t* data, size_t count) { return local.write(data, count); },
        progress, *session.stop);
    // Closed ahead of the switch, so that a stop or a failed local write also releases the handle.
    // The result is looked at only after `done`.
    ClientError closed = line_still_usable(result) ? close_handle(session) : ClientError::none;

    switch (result.end) {
    case TransferEnd::done:
        break;
    case TransferEnd::stopped:
        return report(name.shown, "stopped; nothing was kept", exit_stopped);
    case TransferEnd::local_failed:
        return report("get", local.failure(), exit_refused);
    case TransferEnd::bad_checksum:
        return report_failure(session, name.shown, ClientError::bad_checksum, "");
    case TransferEnd::mismatch:
        return report(name.shown, "not what the drive holds: " + result.detail + "; nothing was kept", exit_line);
    case TransferEnd::refused:
    case TransferEnd::line_failed:
        return report_failure(session, name.shown, result.error, "the server could not read the file");
    }
    if (closed != ClientError::none)
        return report_failure(session, name.shown, closed, "the server could not close the file");
    // The commit comes last: if the close failed, the bytes that arrived are not committed either.
    if (!local.commit(nullptr, reason))
        return report("get", reason, exit_refused);
    progress.finish();
    return exit_done;
}

namespace {
// The local file a put reads: a regular file, open, and its descriptor
// closed on every way out.
struct PutSource {
    // `fd` stays -1 until an open succeeds, so a source that never opened closes nothing.
    // open_put_source relies on this when it refuses a directory it has already opened.
    ~PutSource()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    off_t size = 0;
    int read_errno = 0; // why a read failed
};

// The name on the drive: as given, or the local file's own; exit_done or
// the status already reported.
int take_put_destination(const Arguments& arguments, DriveName& name, kob_client::PackedName& packed)
{
    const std::string& local_path = arguments[0];
    std::string destination = arguments.size() == 2 ? arguments[1] : "A:";
    // A bare drive takes the local file's name: "put dir/notes.txt" gives "A:notes.txt", and "B:"
    // as the second argument gives "B:notes.txt".
    if (destination.size() == 2 && destination[1] == ':')
        destination += host_base_name(local_path);
    std::string reason;
    if (take_file_name(destination, name, packed, reason))
        return exit_done;
    // The hint is added when the name came from the local file, which the user may not have
    // thought of as a DOS name.
    if (arguments.size() == 1 || arguments[1].size() == 2)
        reason += "; name the file on the drive: kobc put " + local_path + " A:NAME.EXT";
    return report(name.shown.empty() ? destination : name.shown, reason, exit_usage);
}

int open_put_source(const std::string& local_path, PutSource& source)
{
    source.fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0)
        return report(local_path, std::strerror(errno), exit_refused);
    struct stat status {};
    // fstat asks about the descriptor already open, so the check and the later reads concern the
    // same file.
    if (::fstat(source.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return report(local_path, "not a regular file", exit_refused);
    source.size = status.st_size;
    return exit_done;
}

// The drive's side before the data: nothing of that name that may not be
// replaced. `replaces` is set when there is a file to replace.
int check_put_target(const Session& session, const DriveName& name, const kob_client::PackedName& packed,
                     bool& replaces)
{
    auto entry = kob_client::entry_info_get(session.line, name.drive, packed);
    if (entry.ok() && (entry.value.attribute & DosAttribute::directory))
        return report(name.shown, "is a directory on the drive", exit_refused);
    if (entry.ok() && (entry.value.attribute & DosAttribute::read_only))
        return report(name.shown, "is read-only on the drive", exit_refused);
    // `refused` is taken as no such file and lets the put go on. Any other error ends it before
    // data is sent.
    if (!entry.ok() && entry.error != ClientError::refused)
        return report_failure(session, name.shown, entry.error, "");
    replaces = entry.ok();
    return exit_done;
}

// Returns the count read, 0 at the end of the file, or -1 with read_errno set. A read broken off
// by a signal (EINTR) is tried again, so it does not count as a failure of the file.
long read_put_source(PutSource& source, uint8_t* buffer, size_t capacity)
{
    for (;;) {
        ssize_t got = ::read(source.fd, buffer, capacity);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            // Kept at once, because later calls may change errno before the reason is asked for.
            source.read_errno = errno;
            return -1;
        }
    }
}
} // namespace

int run_put(const Session& session, const Arguments& arguments)
{
    if (wants_several(session, arguments))
        return run_put_several(session, arguments);
    const std::string& local_path = arguments[0];
    // The local file first: a pattern the shell matched nothing with
    // ('*.bas') is a missing file, not a name DOS refuses.
    PutSource source;
    if (int status = open_put_source(local_path, source); status != exit_done)
        return status;
    DriveName name;
    kob_client::PackedName packed;
    if (int status = take_put_destination(arguments, name, packed); status != exit_done)
        return status;
    if (int status = enter_directories(session, name); status != exit_done)
        return status;
    // `replaces` is not set here; check_put_target fills it in, so that call must come before
    // put_whole.
    DriveTarget target{.drive = name.drive, .packed = packed, .shown = name.shown, .local = local_path,
                       .size = static_cast<uint64_t>(source.size)};
    if (int status = check_put_target(session, name, packed, target.replaces); status != exit_done)
        return status;

    Progress progress("put " + name.shown, target.size, session.show_progress);
    int status = put_whole(
        session, target, [&](uint8_t* buffer, size_t capacity) { return read_put_source(source, buffer, capacity); },
        progress, [&] { return std::string(std::strerror(source.read_errno)); });
    if (status == exit_done)
        progress.finish();
    return status;
}

} // namespace kobc

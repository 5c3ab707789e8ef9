// The line per file and the total of get, put and mirror.

#include "kobc/kobc_file_lines.h"

#include "kobc/kobc_command_support.h"
#include "kobc/kobc_shown_name.h"
#include "kobc/os_local_files.h"

namespace kobc {

namespace {
// Compares a file with what it replaces and prints the result as one line per file, then a total.
// host_change and drive_change read the destination as it stands, so they belong before the copy
// overwrites it; file_line turns their FileChange into text and tell_line prints it. The stream
// below is state shared by every printed line, so send_lines_to must come before the first of
// them.
std::FILE* lines_to = stdout;

// The attributes a put leaves on its file: archive, as DOS marks a file it
// writes; the type bits do not count.
constexpr uint8_t put_attribute = DosAttribute::archive;
} // namespace

std::string change_letters(const FileChange& change)
{
    std::string letters = change.to_drive ? "<f" : ">f";
    if (change.fresh)
        return letters + "+++++++";
    // For a get over a host file of 10 bytes with 12 bytes and another kept date, this builds
    // ">f", then ".", "s", "t", "." and the fixed "...", giving ">f.st....".
    letters += change.contents ? 'c' : '.';
    letters += change.size ? 's' : '.';
    letters += change.time;
    letters += change.attributes ? 'p' : '.';
    return letters + "...";
}

FileChange host_change(const std::string& target, uint64_t size, DosStamp source, bool keep_date)
{
    FileChange change;
    LocalStatus status;
    // Any failure to read the status counts as a new file, not just a missing one. The test for
    // "-" comes first, so no file of that name is looked up.
    change.fresh = target == "-" || local_path_status(target, LocalFollow::target, status) != 0;
    if (change.fresh)
        return change;
    change.size = status.size != size;
    // Brought to a DOS stamp first, because DOS keeps time in steps of two seconds and a finer
    // comparison would show changes that a copy cannot keep.
    DosStamp here = dos_stamp_of(static_cast<std::time_t>(status.modified_seconds));
    if (!keep_date)
        change.time = 'T';
    else if (here.date != source.date || here.time != source.time)
        change.time = 't';
    return change;
}

FileChange drive_change(const kob_client::EntryInfo* existing, uint64_t size, DosStamp source, bool keep_date)
{
    FileChange change;
    change.to_drive = true;
    change.fresh = existing == nullptr;
    if (change.fresh)
        return change;
    change.size = existing->size != size;
    if (!keep_date)
        change.time = 'T';
    else if (existing->date != source.date || existing->time != source.time)
        change.time = 't';
    // An old entry without the archive bit counts as changed too, since the put sets it.
    change.attributes = (existing->attribute & changeable_attributes) != put_attribute;
    return change;
}

std::string file_line(const Session& session, const FileChange& change, const std::string& what, uint64_t bytes,
                      const std::string& tail)
{
    std::string line = what + "  " + std::to_string(bytes) + " bytes" + tail;
    return session.copy.verbose > 0 ? change_letters(change) + " " + line : line;
}

void tell_line(const Session& session, const std::string& text)
{
    if (!session.copy.quiet)
        std::fprintf(lines_to, "%s\n", escape_controls(text).c_str());
    // Flushed after each line so that it keeps its place among messages on standard error when the
    // output is buffered.
    std::fflush(lines_to);
}

void send_lines_to(std::FILE* stream) { lines_to = stream; }

std::string total_text(const Totals& totals)
{
    std::string text = std::to_string(totals.files) + (totals.files == 1 ? " file, " : " files, ") +
                       std::to_string(totals.bytes) + " bytes";
    if (totals.deleted)
        text += ", " + std::to_string(totals.deleted) + " deleted";
    if (totals.skipped)
        text += ", " + std::to_string(totals.skipped) + " skipped";
    if (totals.failed)
        text += ", " + std::to_string(totals.failed) + " failed";
    return text;
}

int tell_one_file(const Session& session, int status, const OneFile& one)
{
    if (!one.counted)
        return status;
    Totals totals;
    if (status == exit_done) {
        tell_line(session, one.line);
        totals.files = 1;
        totals.bytes = one.bytes;
    } else {
        totals.failed = 1;
    }
    tell_line(session, total_text(totals));
    return status;
}

} // namespace kobc

// Telling whether mirror may leave a file as it is.

#include "kobc/kobc_up_to_date.h"

#include "kobc/kobc_host_tree.h"
#include "platform/dos/dos_text.h"

#include <chrono>
#include <thread>

namespace kobc {

namespace {
constexpr int step_seconds = 2;  // DOS's dates
constexpr int slack_seconds = 1; // a file system's clock lags the system's a little

// The moment from which a change gets a date other than `stamp`.
std::time_t step_passed(DosStamp stamp) { return time_of_dos_stamp(stamp) + step_seconds + slack_seconds; }

// Whether a copy whose status last changed at `written` was written
// after the step of `stamp` ended. Half the slack of the wait: a copy written right after
// waiting is stamped by the file system's coarser clock, a few
// milliseconds behind.
bool written_after_step(DosStamp stamp, const LocalStatus& written)
{
    std::time_t ended = time_of_dos_stamp(stamp) + step_seconds;
    return written.changed_seconds > ended ||
           (written.changed_seconds == ended && written.changed_nanoseconds >= 500'000'000);
}

// A text file's host form as the drive holds it, without DOS's 1Ah.
bool drive_text(const std::string& host, std::string& dos)
{
    TextPlace refused;
    return text_to_dos(host, false, dos, refused);
}

bool without_end_mark_equal(std::string_view one, std::string_view other)
{
    auto strip = [](std::string_view text) {
        return !text.empty() && text.back() == '\x1a' ? text.substr(0, text.size() - 1) : text;
    };
    return one == other || strip(one) == strip(other);
}

bool same_contents(const std::string& local, bool text, const DriveReader& read_drive)
{
    std::string here, there, unread;
    if (!read_host_file(local, here, unread) || !read_drive(there))
        return false;
    if (!text)
        return here == there;
    std::string converted;
    return drive_text(here, converted) && without_end_mark_equal(converted, there);
}

bool same_size(const std::string& local, uint64_t local_size, const DriveEntry& entry, bool text)
{
    if (local_size == entry.info.size)
        return true; // a text file with no CR LF in it (LF line ends on the drive) too
    if (!text)
        return false;
    std::string here, converted, unread;
    if (!read_host_file(local, here, unread) || !drive_text(here, converted))
        return false;
    return converted.size() == entry.info.size || converted.size() + 1 == entry.info.size;
}
} // namespace

bool up_to_date(const Session& session, const std::string& local, const DriveEntry& entry, bool text, CopySide copy,
                const DriveReader& read_drive)
{
    LocalStatus status;
    if (local_path_status(local, LocalFollow::target, status) != 0 || status.kind != LocalKind::regular)
        return false;
    if (session.copy.checksum)
        return same_contents(local, text, read_drive);
    DosStamp here = dos_stamp_of(static_cast<std::time_t>(status.modified_seconds));
    if (here.date != entry.info.date || here.time != entry.info.time)
        return false;
    if (copy == CopySide::host && !written_after_step(here, status))
        return false; // copied while the source could still change under this date
    return same_size(local, status.size, entry, text);
}

namespace {
// True when it waited.
bool wait_for_step_to_pass(const Session& session, DosStamp stamp, const std::string& shown)
{
    using Clock = std::chrono::system_clock;
    Clock::time_point passed = Clock::from_time_t(step_passed(stamp));
    Clock::time_point now = Clock::now();
    if (now >= passed || passed - now > std::chrono::seconds(step_seconds + slack_seconds + 1))
        return false; // long past, or a date ahead of this clock: no wait ends it
    tell_request(session, "wait: " + shown + " was written within the two seconds its date stands for");
    while (!*session.stop && Clock::now() < passed)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}
} // namespace

void settle_host_file(const Session& session, const std::string& path)
{
    LocalStatus status;
    if (local_path_status(path, LocalFollow::target, status) == 0)
        wait_for_step_to_pass(session, dos_stamp_of(static_cast<std::time_t>(status.modified_seconds)), path);
}

DriveEntry settled_entry(const Session& session, uint8_t drive, const DriveEntry& entry, const std::string& shown)
{
    if (!wait_for_step_to_pass(session, {entry.info.date, entry.info.time}, shown))
        return entry;
    DriveEntry now = entry;
    auto asked = kob_client::entry_info_get(session.line, drive, entry.packed);
    if (asked.ok())
        now.info = asked.value;
    return now;
}

} // namespace kobc

#include "platform/host/line_events.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
std::string* captured = nullptr;
BeforeLineEvent before_write = nullptr;

// Whether standard error is the stream JOURNAL_STREAM ("DEVICE:INODE")
// names: a variable inherited by a program whose standard error goes
// elsewhere does not count.
bool stderr_is_journal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat errors {};
    return ::fstat(STDERR_FILENO, &errors) == 0 && errors.st_dev == device && errors.st_ino == inode;
}
} // namespace

std::string event_line_start()
{
    if (stderr_is_journal())
        return "kob: ";
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S ", &local);
    return std::string("kob: ") + when;
}

void line_event(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    std::string line = event_line_start() + text + "\n";
    if (captured) {
        *captured += line;
        return;
    }
    if (before_write)
        before_write();
    // One call per event, so that events of two servers sharing a log do
    // not interleave within a line.
    std::fputs(line.c_str(), stderr);
}

void line_events_before_write(BeforeLineEvent hook) { before_write = hook; }

void line_events_capture(std::string* capture) { captured = capture; }

void RetryNotice::failed(const std::string& line, const Failure& failure)
{
    std::string reason = failure_message(failure);
    if (reason == last_reason_)
        return;
    last_reason_ = reason;
    line_event("%s: %s; retrying about once a second", line.c_str(), reason.c_str());
}

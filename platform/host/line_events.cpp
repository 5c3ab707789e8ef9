#include "platform/host/line_events.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {
std::string* captured = nullptr;
} // namespace

void line_event(const char* format, ...)
{
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    if (captured) {
        *captured += std::string("kob: ") + when + " " + text + "\n";
        return;
    }
    // One call per event, so that events of two servers sharing a log do
    // not interleave within a line.
    std::fprintf(stderr, "kob: %s %s\n", when, text);
}

void line_events_capture(std::string* capture) { captured = capture; }

void RetryNotice::failed(const std::string& line, const std::string& reason)
{
    if (reason == last_reason_)
        return;
    last_reason_ = reason;
    line_event("%s: %s; retrying about once a second", line.c_str(), reason.c_str());
}

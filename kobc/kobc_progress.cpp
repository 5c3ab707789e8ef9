// The progress line of a transfer on a terminal.

#include "kobc/kobc_progress.h"

#include <cstdio>
#include <utility>

namespace kobc {

namespace {
constexpr auto redraw_interval = std::chrono::milliseconds(100);

std::string rate_text(double bytes_per_second)
{
    char text[32];
    if (bytes_per_second >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / 1e6);
    else if (bytes_per_second >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB/s", bytes_per_second / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytes_per_second);
    return text;
}

std::string duration_text(double seconds)
{
    long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
} // namespace

Progress::Progress(std::string label, uint64_t total, bool shown)
    : label_(std::move(label)), total_(total), shown_(shown), start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - redraw_interval)
{
}

Progress::~Progress()
{
    if (drawn_)
        std::fputc('\n', stderr); // a transfer that failed leaves its last state on its own line
}

void Progress::update(uint64_t done)
{
    done_ = done;
    if (!shown_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < redraw_interval)
        return;
    last_draw_ = now;
    draw(done);
}

void Progress::finish()
{
    if (!shown_)
        return;
    draw(done_);
    std::fputc('\n', stderr);
    drawn_ = false;
}

void Progress::draw(uint64_t done)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = label_;
    char part[96];
    if (total_ > 0) {
        std::snprintf(part, sizeof part, "  %3d%%  %llu/%llu bytes", static_cast<int>(done * 100 / total_),
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    } else {
        std::snprintf(part, sizeof part, "  %llu bytes", static_cast<unsigned long long>(done));
    }
    line += part;
    if (seconds >= 0.5) {
        line += "  " + rate_text(rate);
        if (total_ > done && rate > 0)
            line += "  " + duration_text(static_cast<double>(total_ - done) / rate) + " left";
    }
    size_t width = line.size();
    if (width < width_)
        line.append(width_ - width, ' ');
    width_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace kobc

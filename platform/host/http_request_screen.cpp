#include "platform/host/http_request_screen.h"

#include <cstring>

namespace {
constexpr char version_prefix[] = "HTTP/";
constexpr size_t version_length = sizeof version_prefix - 1;

bool blank(uint8_t byte) { return byte == ' ' || byte == '\t'; }
bool line_end(uint8_t byte) { return byte == '\r' || byte == '\n'; }
bool letter(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// RFC 9110's tchar: what a method name is made of.
bool token_byte(uint8_t byte)
{
    return letter(byte) || (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr);
}

// A target as a lenient server takes it: visible ASCII and any byte above.
bool target_byte(uint8_t byte) { return (byte > ' ' && byte < 0x7F) || byte >= 0x80; }

uint8_t upper(uint8_t byte) { return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte; }
} // namespace

HttpRequestScreen::Verdict HttpRequestScreen::release()
{
    released_bytes_.insert(released_bytes_.end(), held_.begin(), held_.end());
    held_.clear();
    current_ = Verdict::client;
    return current_;
}

HttpRequestScreen::Verdict HttpRequestScreen::refuse()
{
    held_.clear();
    current_ = Verdict::http;
    return current_;
}

// A byte that `stays` keeps the line in its part; any other moves it on to
// `next`, which the byte must begin.
bool HttpRequestScreen::advance(bool stays, Part next, bool begins_next)
{
    if (stays)
        return true;
    part_ = next;
    return begins_next;
}

// Moves along the request line's shape; false once `byte` leaves it.
bool HttpRequestScreen::still_request_shaped(uint8_t byte)
{
    switch (part_) {
    case Part::leading:
        return advance(blank(byte) || line_end(byte), Part::method, token_byte(byte));
    case Part::method:
        return advance(token_byte(byte), Part::before_target, blank(byte));
    case Part::before_target:
        return advance(blank(byte), Part::target, target_byte(byte));
    case Part::target:
        return advance(target_byte(byte), Part::before_version, blank(byte));
    case Part::before_version:
    case Part::version:
        if (upper(byte) == static_cast<uint8_t>(version_prefix[version_matched_])) {
            part_ = Part::version;
            ++version_matched_;
            return true;
        }
        // Not the version after all: a lenient server reads on in the
        // target, blanks and all.
        version_matched_ = 0;
        if (blank(byte)) {
            part_ = Part::before_version;
            return true;
        }
        part_ = Part::target;
        return target_byte(byte);
    }
    return false;
}

HttpRequestScreen::Verdict HttpRequestScreen::take(uint8_t byte)
{
    if (current_ == Verdict::client) {
        released_bytes_.push_back(byte);
        return current_;
    }
    if (current_ == Verdict::http)
        return current_; // nothing of it goes anywhere
    held_.push_back(byte);
    if (!still_request_shaped(byte))
        return release();
    if (part_ == Part::version && version_matched_ == version_length)
        return refuse();
    if (held_.size() >= longest_line)
        return refuse();
    return current_;
}

HttpRequestScreen::Verdict HttpRequestScreen::settle()
{
    if (current_ == Verdict::undecided)
        return release();
    return current_;
}

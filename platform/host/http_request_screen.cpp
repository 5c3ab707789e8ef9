#include "platform/host/http_request_screen.h"

#include <algorithm>

#include <cstring>

namespace {
bool blank(uint8_t byte) { return byte == ' ' || byte == '\t'; }
bool line_end(uint8_t byte) { return byte == '\r' || byte == '\n'; }
bool letter(uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// RFC 9110's tchar: what a method name is made of.
bool token_byte(uint8_t byte)
{
    return letter(byte) || (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr);
}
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

// Moves along the start of a request with one more byte, held already.
HttpRequestScreen::Verdict HttpRequestScreen::decide(uint8_t byte)
{
    if (part_ == Part::leading) {
        if (line_end(byte))
            return current_;
        if (!letter(byte))
            return release(); // no method begins so: FFh, NUL, every command code
        part_ = Part::method;
        return current_;
    }
    if (blank(byte))
        return refuse(); // a method and the blank after it: what a browser sends
    return token_byte(byte) ? current_ : release();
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
    if (decide(byte) != Verdict::undecided)
        return current_;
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

size_t HttpRequestScreen::take_released(uint8_t* buffer, size_t capacity)
{
    size_t count = std::min(capacity, released_bytes_.size());
    std::copy_n(released_bytes_.begin(), count, buffer);
    released_bytes_.erase(released_bytes_.begin(), released_bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

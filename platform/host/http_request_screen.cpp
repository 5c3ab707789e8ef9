#include "platform/host/http_request_screen.h"

namespace {
bool upper_case_letter(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }
} // namespace

HttpRequestScreen::Verdict HttpRequestScreen::release()
{
    released_bytes_.insert(released_bytes_.end(), held_.begin(), held_.end());
    held_.clear();
    current_ = Verdict::client;
    return current_;
}

HttpRequestScreen::Verdict HttpRequestScreen::take(uint8_t byte)
{
    if (current_ == Verdict::client) {
        released_bytes_.push_back(byte);
        return current_;
    }
    if (current_ == Verdict::http)
        return current_; // nothing of it goes anywhere
    if (after_space_) {
        if (byte == '/') {
            held_.clear();
            current_ = Verdict::http;
            return current_;
        }
        held_.push_back(byte);
        return release();
    }
    if (upper_case_letter(byte) && held_.size() < longest_method) {
        held_.push_back(byte);
        return current_;
    }
    if (byte == ' ' && !held_.empty()) {
        held_.push_back(byte);
        after_space_ = true;
        return current_;
    }
    held_.push_back(byte);
    return release();
}

HttpRequestScreen::Verdict HttpRequestScreen::end_of_stream()
{
    if (current_ == Verdict::undecided)
        return release();
    return current_;
}

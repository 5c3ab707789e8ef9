#include "platform/host/http_request_screen.h"

namespace {
bool upper_case_letter(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }
} // namespace

HttpRequestScreen::Verdict HttpRequestScreen::release()
{
    released_bytes.insert(released_bytes.end(), held.begin(), held.end());
    held.clear();
    current = Verdict::client;
    return current;
}

HttpRequestScreen::Verdict HttpRequestScreen::take(uint8_t byte)
{
    if (current == Verdict::client) {
        released_bytes.push_back(byte);
        return current;
    }
    if (current == Verdict::http)
        return current; // nothing of it goes anywhere
    if (after_space) {
        if (byte == '/') {
            held.clear();
            current = Verdict::http;
            return current;
        }
        held.push_back(byte);
        return release();
    }
    if (upper_case_letter(byte) && held.size() < longest_method) {
        held.push_back(byte);
        return current;
    }
    if (byte == ' ' && !held.empty()) {
        held.push_back(byte);
        after_space = true;
        return current;
    }
    held.push_back(byte);
    return release();
}

HttpRequestScreen::Verdict HttpRequestScreen::end_of_stream()
{
    if (current == Verdict::undecided)
        return release();
    return current;
}

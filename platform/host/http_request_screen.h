#pragma once
// Screens the first bytes of a TCP connection for an HTTP request line: a
// method of upper-case letters, a space and "/". A web page can make a
// browser send a POST to 127.0.0.1:PORT with a body of the page's
// choosing; a pocket computer never starts that way, so such a connection
// is closed with nothing of it executed.
//
// The verdict falls at the first byte wherever it can: a first byte that
// is not an upper-case letter makes the connection a client at once, so a
// real client waits for nothing. Only a run of upper-case letters (and the
// space after it) is held back until the byte that decides.

#include <cstddef>
#include <cstdint>
#include <vector>

class HttpRequestScreen {
public:
    enum class Verdict : uint8_t { undecided, client, http };

    // Longer runs of letters than any method name are a client's bytes.
    static constexpr size_t longest_method = 16;

    // Takes the connection's next byte; once the verdict is client, the
    // byte and every one held before it are in released().
    Verdict take(uint8_t byte);
    // The connection ended undecided: what it sent is a client's.
    Verdict end_of_stream();
    Verdict verdict() const { return current_; }

    // Bytes the verdict released to the client side, in order; the caller
    // takes them and clears the vector.
    std::vector<uint8_t>& released() { return released_bytes_; }
    bool has_released() const { return !released_bytes_.empty(); }

private:
    Verdict release();

    Verdict current_ = Verdict::undecided;
    std::vector<uint8_t> held_;
    bool after_space_ = false;
    std::vector<uint8_t> released_bytes_;
};

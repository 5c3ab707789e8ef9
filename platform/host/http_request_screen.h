#pragma once
// Screens the first bytes of a TCP connection for an HTTP request. A web
// page can make a browser send a request to 127.0.0.1:PORT with a body of
// the page's choosing; such a connection is closed with nothing of it
// executed.
//
// The screen decides on the bytes alone, never on time: bytes that can
// still begin an HTTP request are held, whatever pause comes between them,
// until they can no longer (released as a client's) or form a method and
// the blank after it (refused). What can begin one: line ends, then a
// method, a letter of either case and token bytes after it (RFC 9110's
// tchar: letters, digits, "-", "_" and the other token signs). What a web
// page can make a browser send to another origin without asking it first
// (a form, a fetch without a preflight) is a GET, HEAD or POST, and a
// preflight is an OPTIONS: letters all.
//
// Every other first byte is a client's at once: FFh, NUL, and every
// command code of the protocol (20h-2Fh, 3Fh: a blank and signs, no
// letter), so a command head is never held and no client waits on the
// screen.

#include <cstddef>
#include <cstdint>
#include <vector>

class HttpRequestScreen {
public:
    enum class Verdict : uint8_t { undecided, client, http };

    // This many bytes held, still the start of a request, are no client's:
    // every request of the protocol is released by its first byte.
    static constexpr size_t longest_line = 8192;

    // Takes the connection's next byte; once the verdict is client, the
    // byte and every one held before it are in released().
    Verdict take(uint8_t byte);
    // The connection ended undecided: what it sent is a client's (it
    // cannot carry a body any more).
    Verdict settle();
    Verdict verdict() const { return current_; }
    // Bytes are held back until a verdict.
    bool holding() const { return current_ == Verdict::undecided && !held_.empty(); }

    // Bytes the verdict released to the client side, in order; the caller
    // takes them and clears the vector.
    std::vector<uint8_t>& released() { return released_bytes_; }
    bool has_released() const { return !released_bytes_.empty(); }
    // Moves at most `capacity` released bytes into `buffer`: how many.
    size_t take_released(uint8_t* buffer, size_t capacity);

    // Feeds what `read(buffer, capacity)` hands over from the connection
    // until there is a verdict or nothing more has come; settles when
    // `ended()` says the connection has ended with every byte read.
    template <typename Read, typename Ended>
    Verdict take_from(Read read, Ended ended)
    {
        uint8_t chunk[256];
        while (current_ == Verdict::undecided) {
            size_t got = read(chunk, sizeof chunk);
            if (got == 0) {
                if (ended())
                    settle(); // the few bytes it sent are a client's
                break;
            }
            // Bytes after the deciding one are released with it.
            for (size_t i = 0; i < got; ++i)
                take(chunk[i]);
        }
        return current_;
    }

private:
    // Where in the start of a request the bytes held so far stand.
    enum class Part : uint8_t { leading, method };

    Verdict release();
    Verdict refuse();
    Verdict decide(uint8_t byte);

    Verdict current_ = Verdict::undecided;
    Part part_ = Part::leading;
    std::vector<uint8_t> held_;
    std::vector<uint8_t> released_bytes_;
};

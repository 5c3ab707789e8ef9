#pragma once
// Screens the first bytes of a TCP connection for an HTTP request line. A
// web page can make a browser send a request to 127.0.0.1:PORT with a body
// of the page's choosing; such a connection is closed with nothing of it
// executed.
//
// What is refused: any first line shaped like a request line, however a
// lenient web server would still read it: blanks and line ends first, a
// method token (letters of either case, digits and the token signs), blanks,
// a target (visible bytes: "/", "*", an authority), blanks and "HTTP/" in
// either case. The HTTP/2 preface ("PRI * HTTP/2.0") is such a line.
//
// What passes at once: a request of the protocol starts with its command
// code (20h-2Fh, 3Fh) and a handle or drive number (0-15). Every such pair
// leaves the shape by its second byte (a number is no token, no blank and
// no target byte) except a create (20h, a leading blank) on handle 9, 10 or
// 13 (a blank or a line end), and a command whose code is a token sign on
// handle 9 (a blank): for those the third byte, a drive number, decides. A
// client that waits for an answer before that third byte gets its bytes
// released once the connection has been quiet for a moment (see
// quiet_release_ms): a browser sends its request line whole.

#include <cstddef>
#include <cstdint>
#include <vector>

class HttpRequestScreen {
public:
    enum class Verdict : uint8_t { undecided, client, http };

    // A first line this long, still shaped like a request line, is no
    // client's: no request of the protocol looks like one past its third
    // byte.
    static constexpr size_t longest_line = 8192;
    // How long held bytes wait for the next one before they count as a
    // client's.
    static constexpr int quiet_release_ms = 200;

    // Takes the connection's next byte; once the verdict is client, the
    // byte and every one held before it are in released().
    Verdict take(uint8_t byte);
    // The connection ended, or went quiet, undecided: what it sent is a
    // client's.
    Verdict settle();
    Verdict verdict() const { return current_; }
    // Bytes are held back until a verdict.
    bool holding() const { return current_ == Verdict::undecided && !held_.empty(); }

    // Bytes the verdict released to the client side, in order; the caller
    // takes them and clears the vector.
    std::vector<uint8_t>& released() { return released_bytes_; }
    bool has_released() const { return !released_bytes_.empty(); }

private:
    // Where in a request line the bytes held so far stand.
    enum class Part : uint8_t { leading, method, before_target, target, before_version, version };

    Verdict release();
    Verdict refuse();
    bool advance(bool stays, Part next, bool begins_next);
    bool still_request_shaped(uint8_t byte);

    Verdict current_ = Verdict::undecided;
    Part part_ = Part::leading;
    size_t version_matched_ = 0; // bytes of "HTTP/" matched so far
    std::vector<uint8_t> held_;
    std::vector<uint8_t> released_bytes_;
};

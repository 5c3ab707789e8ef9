#include "platform/console/console.h"

#include "platform/host/locale_text.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

#include <sys/stat.h>

namespace {
std::string* capture_sink = nullptr;
bool silent = false;   // --console=none
bool mid_line = false; // the last byte written to standard output was no line end
iconv_t converter = reinterpret_cast<iconv_t>(-1);
std::string pending; // a lead byte whose trail byte has not come yet

bool converting() { return converter != reinterpret_cast<iconv_t>(-1); }

void write_all(const char* bytes, size_t count)
{
    if (count > 0)
        mid_line = bytes[count - 1] != '\n';
    while (count > 0) {
        ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a console that is gone takes nothing; the server goes on
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void write_converted(const char* bytes, size_t count)
{
    std::string input = pending + std::string(bytes, count);
    pending.clear();
    std::string output;
    char buffer[1024];
    char* in = input.data();
    size_t in_left = input.size();
    while (in_left > 0) {
        char* out = buffer;
        size_t out_left = sizeof buffer;
        size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        output.append(buffer, static_cast<size_t>(out - buffer));
        if (result != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL) { // a lead byte at the end: wait for its trail byte
            pending.assign(in, in_left);
            break;
        }
        // A byte code page 932 does not define: show it as a question mark.
        output.push_back('?');
        ++in;
        --in_left;
    }
    write_all(output.data(), output.size());
}
} // namespace

void console_init(ConsoleText text)
{
    if (converting()) {
        iconv_close(converter);
        converter = reinterpret_cast<iconv_t>(-1);
    }
    silent = text == ConsoleText::none;
    if (text != ConsoleText::locale)
        return;
    const char* codeset = locale_charset();
    if (strcasecmp(codeset, "SHIFT_JIS") == 0 || strcasecmp(codeset, "CP932") == 0 || strcasecmp(codeset, "SJIS") == 0)
        return;
    converter = iconv_open(codeset, "CP932");
}

void console_write(const char* bytes, size_t count)
{
    if (capture_sink) {
        capture_sink->append(bytes, count);
        return;
    }
    if (silent)
        return;
    if (!converting()) {
        write_all(bytes, count);
        return;
    }
    // A whole text without a pending or dangling lead byte can go as it is
    // when it is plain ASCII, which most console output (marks) is.
    bool ascii = pending.empty();
    for (size_t i = 0; ascii && i < count; ++i)
        ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii)
        write_all(bytes, count);
    else
        write_converted(bytes, count);
}

void console_put(char byte) { console_write(&byte, 1); }

void console_print(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
        console_write(buffer, static_cast<size_t>(length));
    } else if (length >= 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        console_write(text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

void console_end_line_before_stderr()
{
    if (!mid_line || capture_sink || silent)
        return;
    struct stat output {}, errors {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &errors) != 0)
        return;
    if (output.st_dev == errors.st_dev && output.st_ino == errors.st_ino && output.st_rdev == errors.st_rdev)
        write_all("\n", 1);
}

void console_capture(std::string* sink) { capture_sink = sink; }

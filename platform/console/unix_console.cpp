// Console output converted by iconv to the locale's character set, written
// with write(2) (os_console.h).

#include "platform/console/os_console.h"

#include "platform/host/locale_text.h"

#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {
iconv_t converter = reinterpret_cast<iconv_t>(-1);
std::string pending; // a lead byte whose trail byte has not come yet

bool converting() { return converter != reinterpret_cast<iconv_t>(-1); }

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
    os_console_write_bytes(output.data(), output.size());
}
} // namespace

void os_console_choose(ConsoleText text)
{
    if (converting()) {
        iconv_close(converter);
        converter = reinterpret_cast<iconv_t>(-1);
    }
    pending.clear();
    if (text != ConsoleText::locale)
        return;
    const char* codeset = locale_charset();
    if (strcasecmp(codeset, "SHIFT_JIS") == 0 || strcasecmp(codeset, "CP932") == 0 || strcasecmp(codeset, "SJIS") == 0)
        return;
    converter = iconv_open(codeset, "CP932");
}

bool os_console_converts() { return converting(); }

void os_console_write_bytes(const char* bytes, size_t count)
{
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

void os_console_write_text(const char* bytes, size_t count)
{
    // A whole text without a pending or dangling lead byte can go as it is
    // when it is plain ASCII, which most console output (marks) is.
    bool ascii = pending.empty();
    for (size_t i = 0; ascii && i < count; ++i)
        ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii)
        os_console_write_bytes(bytes, count);
    else
        write_converted(bytes, count);
}

bool os_console_shares_stderr()
{
    struct stat output {}, errors {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &errors) != 0)
        return false;
    return output.st_dev == errors.st_dev && output.st_ino == errors.st_ino && output.st_rdev == errors.st_rdev;
}

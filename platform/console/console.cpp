/*
 * Sends console text through console_write, which appends it to the capture string, drops it, or
 * hands it to the host's backend. Each write that reaches the backend updates mid_line, which
 * console_end_line_before_stderr reads later.
 */
#include "platform/console/console.h"

#include "platform/console/os_console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::string* capture_sink = nullptr;
bool silent = false;   // --console=none
bool mid_line = false; // the last byte written to standard output was no line end
} // namespace

void console_init(ConsoleText text)
{
    silent = text == ConsoleText::none;
    os_console_choose(text);
}

void console_write(const char* bytes, size_t count)
{
    // Checked before `silent`, so a capture gets the bytes even under ConsoleText::none.
    if (capture_sink) {
        capture_sink->append(bytes, count);
        return;
    }
    if (silent || count == 0)
        return;
    mid_line = bytes[count - 1] != '\n';
    if (os_console_converts())
        os_console_write_text(bytes, count);
    else
        os_console_write_bytes(bytes, count);
}

void console_put(char byte) { console_write(&byte, 1); }

void console_print(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first vsnprintf uses up `arguments`; a text of 512 bytes or more is formatted again from
    // this copy.
    va_copy(again, arguments);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
        console_write(buffer, static_cast<size_t>(length));
    } else if (length >= 0) {
        // Room for the terminating NUL: 600 characters take 601 bytes, of which 600 are written.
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
    if (os_console_shares_stderr()) {
        os_console_write_bytes("\n", 1);
        // Cleared by hand, since this newline bypasses console_write.
        mid_line = false;
    }
}

void console_capture(std::string* sink) { capture_sink = sink; }

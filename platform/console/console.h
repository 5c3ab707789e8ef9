#pragma once
// Console output, the platform service the server's code writes its texts
// through, as a DOS program writes to standard output. The system's texts are code page 932 bytes; they reach
// standard output unbuffered (also on a pipe, so marks show at once),
// converted to the locale's character set unless that is Shift-JIS itself,
// where they pass byte for byte. The C and POSIX locales count as UTF-8, as
// a service manager's journal reads them.

#include "platform/host/printf_format.h"

#include <cstddef>
#include <string>

enum class ConsoleText : unsigned char {
    locale, // in the locale's character set
    cp932,  // the system's own bytes, whatever the locale
    none,   // nothing at all: a service that logs with --log has no console
};

// Chooses the conversion from the locale of LC_CTYPE; call after setlocale.
void console_init(ConsoleText text = ConsoleText::locale);

void console_write(const char* bytes, size_t count);
void console_put(char byte);
void console_print(const char* format, ...) KOB_PRINTF_FORMAT(1, 2);

// A line of standard error is about to be written: where standard output
// is the same file (a terminal that shows both) and the console's cursor
// stands in the middle of a line of marks, the console ends that line
// first, so that the two never share a line.
void console_end_line_before_stderr();

// Tests: sends the raw code page 932 bytes to `sink` instead of standard
// output; nullptr puts standard output back.
void console_capture(std::string* sink);

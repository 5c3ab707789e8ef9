#pragma once
// The host's side of the console (console.h): how the system's code page
// 932 text reaches standard output, and what standard output is.
// - unix_console.cpp: converted by iconv to the locale's character set
//   unless that is Shift-JIS itself (the C and POSIX locales count as
//   UTF-8), written with write(2);
// - windows_console.cpp: on a console whose output code page is 932 the
//   bytes as they are; on any other console the text as UTF-16 through
//   WriteConsoleW; a pipe or a file gets UTF-8, as the C locale's rule
//   gives it. Written with WriteFile.

#include "platform/console/console.h"

#include <cstddef>

// Chooses the conversion for `text`; console_init calls it after setlocale.
void os_console_choose(ConsoleText text);

// Whether the chosen way converts the system's text.
bool os_console_converts();

// The bytes as they are, whole, unless the console is gone (then nothing:
// the server goes on).
void os_console_write_bytes(const char* bytes, size_t count);

// Code page 932 text, converted; a lead byte at the end waits for its trail
// byte in the next call; a byte that is no character shows as "?".
void os_console_write_text(const char* bytes, size_t count);

// Whether standard output and standard error reach the same file or console.
bool os_console_shares_stderr();

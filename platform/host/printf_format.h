#pragma once
// The format attribute of kob's own printf-like functions, so that the
// compiler checks their arguments. On mingw the C++ library takes mingw's
// own printf, which knows %zu and %lld as glibc does, not the C runtime's:
// its format is gnu_printf there (plain printf would be the C runtime's,
// and refuse %zu); printf everywhere else.

#if defined(__MINGW32__)
#define KOB_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define KOB_PRINTF_FORMAT(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))
#endif

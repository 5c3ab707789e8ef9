#pragma once
// Text kob writes on standard error (the request log, the start-up notes):
// UTF-8 where the locale's character set is UTF-8 or the C locale, else
// ASCII with \xNN for the rest; never raw Shift-JIS, and never a control
// byte that a terminal would act on.

#include <string>

// UTF-8 text as standard error gets it.
std::string host_text_printable(const std::string& utf8);

// A DOS text (code page 932: a path, a name) as standard error gets it.
std::string dos_text_for_host(const std::string& cp932);

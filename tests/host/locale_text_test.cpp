// Text typed on the host, in the host's own character set (the locale's on
// POSIX hosts, the ANSI code page on Windows): whatever that set is, what
// converts into it comes back as itself, and what is no UTF-8 is refused.

#include "platform/host/locale_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LocaleText, WhatConvertsComesBackAsItself)
{
    // No look-alike here: code page 932 writes WAVE DASH U+301C as 81 60,
    // which reads back as FULLWIDTH TILDE U+FF5E.
    const std::string texts[] = {"A:\\POCKET\\README.TXT", "日記", "ｶﾅ", "caf\u00E9"};
    for (const std::string& utf8 : texts) {
        std::string local, back;
        if (!utf8_to_locale_text(utf8, local)) {
            EXPECT_FALSE(locale_is_utf8()) << utf8 << ": UTF-8 has a form for every character";
            continue;
        }
        ASSERT_TRUE(locale_text_to_utf8(local, back)) << utf8 << " in " << locale_charset();
        EXPECT_EQ(back, utf8) << locale_charset();
        if (locale_is_utf8()) {
            EXPECT_EQ(local, utf8);
        }
    }
    std::string local;
    ASSERT_TRUE(utf8_to_locale_text("A:\\POCKET\\README.TXT", local)); // ASCII has a form in every set
    EXPECT_EQ(local, "A:\\POCKET\\README.TXT");
}

TEST(LocaleText, WhatIsNoUtf8IsRefused)
{
    for (const char* text : {"bad\xFF", "caf\xC3", "\xC0\xAF"}) {
        std::string local;
        EXPECT_FALSE(utf8_to_locale_text(text, local)) << locale_charset();
    }
}

} // namespace
